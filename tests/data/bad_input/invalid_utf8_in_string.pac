// Bytes that are not UTF-8 inside a string literal.
var name = "café";
function FindProxyForURL(url, host) {
  return "PROXY " + name + ":3128";
}
