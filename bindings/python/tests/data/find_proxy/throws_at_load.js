// Fails at its top level with the engine's own words for reading an
// undefined name.
var start = notDefinedAnywhere + 1;
function FindProxyForURL(url, host) {
  return "DIRECT";
}
