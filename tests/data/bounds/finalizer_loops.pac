// Leaves an object whose finalizer never returns; it runs when the engine is
// torn down, after the answer.
var kept = {};
Duktape.fin(kept, function () {
  for (;;) {}
});
function FindProxyForURL(url, host) {
  return 'DIRECT';
}
