// Asked about hostile.example: lower-cases strings of 64 MiB, each a single
// call of a built-in that does not look at the time. Every other host gets
// its proxy.
function FindProxyForURL(url, host) {
  if (host == "hostile.example") {
    var text = "A";
    while (text.length < 64 * 1024 * 1024) {
      text = text + text;
    }
    for (;;) {
      text.toLowerCase();
    }
  }
  return "PROXY innocent.example:3128";
}
