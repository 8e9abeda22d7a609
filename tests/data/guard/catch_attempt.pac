function FindProxyForURL(url, host) {
  try { dnsResolve(host); } catch (e) { return "DIRECT"; }
  return "DIRECT";
}
