// CR LF line ends.
var port = 3128;
function FindProxyForURL(url, host) {
  return "PROXY 10.0.0.1:" + port;
}
