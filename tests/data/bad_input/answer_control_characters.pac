// The answer holds a control character.
function FindProxyForURL(url, host) {
  return "PROXY 10.0.0.1\u0007:3128";
}
