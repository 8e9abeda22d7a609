// Asked about hostile.example: whatever stops the loop is caught, and the
// catch and the finally block loop again. Every other host gets its proxy.
function FindProxyForURL(url, host) {
  if (host == "hostile.example") {
    for (;;) {
      try {
        for (;;) {}
      } catch (e) {
        for (;;) {}
      } finally {
        for (;;) {
          try {
            for (;;) {}
          } finally {
            continue;
          }
        }
      }
    }
  }
  return "PROXY innocent.example:3128";
}
