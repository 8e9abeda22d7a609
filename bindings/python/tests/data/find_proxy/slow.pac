// Spends 160 ms of wall time loading and 160 ms answering: each within a
// 300 ms bound, the two together past it.
function spin(ms) {
  var end = Date.now() + ms;
  while (Date.now() < end) {}
}
spin(160);
function FindProxyForURL(url, host) {
  spin(160);
  return "PROXY slow.example:3128";
}
