// Asked about hostile.example: keeps new strings of 1 MiB until the memory
// budget refuses one, catches that, lets them go and starts again. Every
// other host gets its proxy.
var block = "x";
while (block.length < 1024 * 1024) {
  block = block + block;
}
function FindProxyForURL(url, host) {
  if (host == "hostile.example") {
    for (;;) {
      try {
        var kept = [];
        for (;;) {
          kept.push([block, kept.length].join(""));
        }
      } catch (e) {}
    }
  }
  return "PROXY innocent.example:3128";
}
