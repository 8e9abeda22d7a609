// Asked about hostile.example: grows an array until the memory budget refuses
// it, catches that and grows it again. Every other host gets its proxy.
function FindProxyForURL(url, host) {
  if (host == "hostile.example") {
    for (;;) {
      try {
        var all = [];
        for (;;) {
          all.push(all.length + 0.5);
        }
      } catch (e) {}
    }
  }
  return "PROXY innocent.example:3128";
}
