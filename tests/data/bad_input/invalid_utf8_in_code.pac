// A byte that is not UTF-8 where a token belongs.
var a = ÿ;
function FindProxyForURL(url, host) {
  return "PROXY 10.0.0.1:3128";
}
