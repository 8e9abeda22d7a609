// Fails in two ways, each for many URLs: a throw for hosts under
// fail.example, no text at all for hosts under bad.example.
function FindProxyForURL(url, host) {
  if (dnsDomainIs(host, ".fail.example")) {
    throw new Error("refused " + host);
  }
  if (dnsDomainIs(host, ".bad.example")) {
    return undefined;
  }
  return "PROXY proxy.example:3128";
}
