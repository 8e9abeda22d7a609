// Proxy auto-configuration for a small office network.
//
// Intranet hosts and private addresses go direct; the developer portal goes
// through the SOCKS gateway; everything else leaves through the web proxy,
// falling back to a direct connection when the proxy is unreachable.

var webProxy = "PROXY proxy.corp.example:3128";
var socksGateway = "SOCKS socks.corp.example:1080";

function isPrivateAddress(host) {
  return isInNet(host, "10.0.0.0", "255.0.0.0") ||
         isInNet(host, "172.16.0.0", "255.240.0.0") ||
         isInNet(host, "192.168.0.0", "255.255.0.0") ||
         isInNet(host, "127.0.0.0", "255.0.0.0");
}

function FindProxyForURL(url, host) {
  if (isPlainHostName(host) || dnsDomainIs(host, ".corp.example") ||
      localHostOrDomainIs(host, "intranet")) {
    return "DIRECT";
  }

  if (/^\d+\.\d+\.\d+\.\d+$/.test(host) && isPrivateAddress(host)) {
    return "DIRECT";
  }

  if (shExpMatch(host, "*.dev.example.org")) {
    return socksGateway;
  }

  if (shExpMatch(url, "ftp:*")) {
    return "DIRECT";
  }

  return webProxy + "; DIRECT";
}
