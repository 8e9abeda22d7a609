// Fails inside FindProxyForURL for some hosts, each at a line of its own.
function FindProxyForURL(url, host) {
  if (host == "undefined") {
    return notDefinedAnywhere;
  }
  if (host == "null") {
    var settings = null;
    return settings.proxy;
  }
  if (host == "thrown") {
    throw new RangeError("asked to throw");
  }
  if (host == "string") {
    throw "a string, which has no line";
  }
  return "DIRECT";
}
