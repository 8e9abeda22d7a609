// Defines helpers of its own but no FindProxyForURL.
function findProxy(url, host) {
  return "DIRECT";
}
