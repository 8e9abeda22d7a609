// Asked about hostile.example: a regular expression that backtracks for
// seconds in each test, caught and tried again. Every other host gets its
// proxy.
function FindProxyForURL(url, host) {
  if (host == "hostile.example") {
    var input = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!";
    for (;;) {
      try {
        /^(a+)+$/.test(input);
      } catch (e) {}
    }
  }
  return "PROXY innocent.example:3128";
}
