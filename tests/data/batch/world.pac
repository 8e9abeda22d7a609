// Answers with what the script sees of the world, as one text.
function FindProxyForURL(url, host) {
  return [
    "myIp=" + myIpAddress(),
    "intranet=" + dnsResolve("intranet.example"),
    "down=" + isResolvable("down.example"),
    "localhost=" + dnsResolve("localhost"),
    "inNet=" + isInNet("intranet.example", "10.1.0.0", "255.255.0.0"),
    "wednesday=" + weekdayRange("WED"),
    "december=" + dateRange("DEC"),
    "nineToTen=" + timeRange(9, 10),
    "tenToEleven=" + timeRange(10, 11),
    "gmtNine=" + timeRange(9, 10, "GMT"),
    "date=" + new Date().toISOString()
  ].join(" ");
}
