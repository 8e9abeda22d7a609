// Calls every helper once per question, and writes a console line between.
function FindProxyForURL(url, host) {
  isPlainHostName(host);
  dnsDomainIs(host, ".example");
  localHostOrDomainIs(host, "www.example");
  console.log("half way for " + host);
  isResolvable("intranet.example");
  isInNet("intranet.example", "10.0.0.0", "255.0.0.0");
  dnsResolve("intranet.example");
  myIpAddress();
  dnsDomainLevels(host);
  shExpMatch(url, "*example*");
  weekdayRange("MON", "FRI");
  dateRange(2026);
  timeRange(0, 23);
  if (host == "fail") {
    return undefinedName;
  }
  return "DIRECT";
}
