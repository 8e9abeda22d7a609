// Answers with the host it was given and the lengths of both arguments.
function FindProxyForURL(url, host) {
  return "PROXY " + host + ":" + url.length + host.length;
}
