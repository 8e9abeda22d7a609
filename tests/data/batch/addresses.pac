// What the resolver gives for the host, as it gives it and sorted.
function FindProxyForURL(url, host) {
  return dnsResolveEx(host) + " " + sortIpAddressList(dnsResolveEx(host));
}
