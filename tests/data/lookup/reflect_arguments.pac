// Writes the two arguments it was called with, then answers DIRECT.
function FindProxyForURL(url, host) {
  console.log("url=[" + url + "] host=[" + host + "] lengths=" + url.length + "," + host.length);
  return "DIRECT";
}
