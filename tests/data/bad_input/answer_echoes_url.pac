// Answers with the URL it was given as the proxy address.
function FindProxyForURL(url, host) {
  return "PROXY " + url;
}
