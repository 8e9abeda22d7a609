// Doubles a string until memory runs out, while answering.
function FindProxyForURL(url, host) {
  var text = url;
  for (;;) {
    text = text + text;
  }
}
