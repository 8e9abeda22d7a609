// Never answers: every question runs until its bound.
function FindProxyForURL(url, host) {
  while (true) {}
}
