// The answer holds a lone surrogate.
function FindProxyForURL(url, host) {
  return "PROXY proxy\uD800:3128";
}
