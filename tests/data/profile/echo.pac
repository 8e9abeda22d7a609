// Answers one proxy whatever it is asked: the trace shows what was passed.
function FindProxyForURL(url, host) {
  return "PROXY echo.example:3128";
}
