// Calls helpers with arguments and results of each kind, and writes console
// lines with the characters a report escapes, so that a trace holds every
// form its items take; throws for one host, at a line of its own.
function FindProxyForURL(url, host) {
  console.log("<b> & \u2028 \u2029 \u0001 \t \"q\" \\ / \ud83d\ude00 \u00e9 \ud800 end");
  isInNet(host, "10.0.0.0", 255);
  isInNet(host, "10.0.0.0", 1.5);
  dnsDomainLevels("a.b.c");
  isPlainHostName(host);
  dnsResolve("nowhere.example");
  shExpMatch(null, "*");
  if (host == "throws.example") {
    throw new Error("thrown <here>");
  }
  return "PROXY p.example:1; SOCKS s.example:2; DIRECT; PROXY h\u00e9.example:3; HTTPS t.example:4";
}
