// Reports which helpers the environment defines.
function FindProxyForURL(url, host) {
  var names = ["isPlainHostName", "dnsDomainIs", "localHostOrDomainIs", "isResolvable", "isInNet",
               "dnsResolve", "myIpAddress", "dnsDomainLevels", "shExpMatch", "weekdayRange",
               "dateRange", "timeRange", "alert", "dnsResolveEx", "isInNetEx", "myIpAddressEx",
               "sortIpAddressList", "isResolvableEx"];
  var seen = [];
  for (var i = 0; i < names.length; i++) {
    seen.push(names[i] + ":" + typeof this[names[i]]);
  }
  console.log(seen.join(" "));
  console.log(dnsResolve("localhost"), isResolvable("localhost"), isInNet("localhost", "127.0.0.0", "255.0.0.0"),
              shExpMatch("a+b.example", "a+b.*"), shExpMatch("axb", "a.b"), dnsDomainLevels("a.b.c"),
              isPlainHostName(), dnsDomainIs(host, ".example.com"));
  return "DIRECT";
}
