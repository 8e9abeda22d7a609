// Calls a helper until its time is up: every call is a trace item.
function FindProxyForURL(url, host) {
  for (;;) {
    isPlainHostName(host);
  }
}
