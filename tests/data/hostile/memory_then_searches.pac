// Asked about hostile.example: keeps 64 MiB, then searches 64 MiB of "a"
// for 64 KiB of "a" and a "b", one call of a built-in that runs for minutes
// without looking at the time or allocating. Asked about greedy.example:
// keeps new strings of 1 MiB until the memory budget refuses one. Every
// other host gets its proxy.
var block = "x";
while (block.length < 1024 * 1024) {
  block = block + block;
}
function keepUntilRefused() {
  var kept = [];
  for (;;) {
    kept.push([block, kept.length].join(""));
  }
}
function FindProxyForURL(url, host) {
  if (host == "hostile.example") {
    var held = [];
    for (var i = 0; i < 64; i++) {
      held.push([block, i].join(""));
    }
    var text = "a";
    while (text.length < 64 * 1024 * 1024) {
      text = text + text;
    }
    var needle = text.substring(0, 64 * 1024) + "b";
    return text.indexOf(needle) + held.length;
  }
  if (host == "greedy.example") {
    keepUntilRefused();
  }
  return "PROXY innocent.example:3128";
}
