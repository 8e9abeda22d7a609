// Latin-1 in a comment: café, straße, and a cut-off sequence â‚.
function FindProxyForURL(url, host) {
  return "PROXY 10.0.0.1:3128";
}
