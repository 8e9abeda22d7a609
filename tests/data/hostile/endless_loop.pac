// Asked about hostile.example: loops without end. Every other host gets its
// proxy.
function FindProxyForURL(url, host) {
  if (host == "hostile.example") {
    for (;;) {}
  }
  return "PROXY innocent.example:3128";
}
