// Grows an array until the engine's memory budget refuses it: blocks of every
// size up to a hundred MiB, allocated and given back by each question.
function FindProxyForURL(url, host) {
  var all = [];
  for (;;) {
    all.push(all.length + 0.5);
  }
}
