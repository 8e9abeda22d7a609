// Each question makes 200 helper calls with a 2 KB argument, so its traced
// report is some 400 KB; the host "hang" never gets an answer.
var pad = new Array(2000).join("x");

function FindProxyForURL(url, host) {
  if (host == "hang") {
    while (true) {}
  }
  for (var i = 0; i < 200; i++) {
    dnsDomainIs(pad + i, ".example");
  }
  return "DIRECT";
}
