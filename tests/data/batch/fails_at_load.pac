// Fails at its top level, before any question.
var ready = true;

setUp(ready);

function FindProxyForURL(url, host) {
  return "DIRECT";
}
