// A script that calls Array.prototype.includes, which only one of the two
// engines has of itself. The test pads it past the size from which
// tarnwick-batch runs it on SpiderMonkey; tarnwick runs it on Duktape.
function FindProxyForURL(url, host) {
  if (["a.example", "b.example"].includes(host)) {
    return "PROXY proxy.example:3128";
  }
  return "DIRECT";
}
