// Sends plain host names direct and everything else through one proxy.
console.log("loaded", typeof FindProxyForURL);

function FindProxyForURL(url, host) {
  if (isPlainHostName(host)) {
    return "DIRECT";
  }
  return "PROXY 10.0.0.1:3128; DIRECT";
}
