// Each host names one expression over the helpers; its value (or what it
// threw) is shown with alert, so that the trace carries it.
var cases = {
  "plain.test": function () { return [isPlainHostName("::1"), isPlainHostName("www"), isPlainHostName("a.b")]; },
  "plainnumber.test": function () { return isPlainHostName(5); },
  "resolve.test": function () {
    return [dnsResolve("v4.test"), dnsResolve("v6.test"), dnsResolve("both.test"), dnsResolve("none.test"), dnsResolve("")];
  },
  "resolveex.test": function () { return [dnsResolveEx("both.test"), dnsResolveEx("none.test"), typeof dnsResolveEx(5)]; },
  "resolvable.test": function () { return isResolvable("v6.test"); },
  "sort.test": function () {
    return [sortIpAddressList("10.2.3.9; ::1;127.0.0.1"), sortIpAddressList(""), sortIpAddressList("bad"), sortIpAddressList(5)];
  },
  "innetex.test": function () {
    return [isInNetEx("198.95.115.10", "198.95.0.0/16"), isInNetEx("::ffff:10.1.2.3", "10.0.0.0/8"),
            isInNetEx("1.2.3.4", "1.2.3.0/33"), isInNetEx("1.2.3.4")];
  },
  "shexp.test": function () {
    return [shExpMatch("bx", "[a-c]x"), shExpMatch("ax", "a?"), shExpMatch("a.b", "a.b"), shExpMatch("axb", "a.b"),
            shExpMatch("ABC", "abc"), shExpMatch("aaa", "a+")];
  },
  "shexpbad.test": function () { return shExpMatch("x", "("); },
  "innet.test": function () {
    return [isInNet("10.1.2.3", "10.0.0.0", "255.0.0.0"), isInNet("v4.test", "10.0.0.0", "255.0.0.0"),
            isInNet("10.1.2.3", "10.0.0.0", "255.0.0.256"), isInNet("v6.test", "0.0.0.0", "0.0.0.0")];
  },
  "library.test": function () { return [convert_addr("192.168.0.1"), isValidIpAddress("010.0.0.1"), isValidIpAddress("1.2.3.256")]; },
  "dates.test": function () {
    return [weekdayRange("MON", "FRI"), weekdayRange("mon", "FRI"), weekdayRange("FRI", "MON"), timeRange(9),
            timeRange(9, 10), timeRange(22, 2), timeRange(9, 0, 9, 30), timeRange(9, 30, 0, 9, 30, 0)];
  },
  "timerange.test": function () { return timeRange(1, 2, 3); },
  "myip.test": function () { return myIpAddress(); },
  "myipex.test": function () { return myIpAddressEx(); },
  "lookups.test": function () {
    var resolved = 0;
    for (var i = 0; i < 25; i++) {
      if (dnsResolve("n" + i + ".test") !== null) {
        resolved++;
      }
    }
    return resolved;
  }
};

function FindProxyForURL(url, host) {
  var shown;
  try {
    shown = JSON.stringify(cases[host]());
  } catch (e) {
    shown = "threw " + (e instanceof Error ? e.name : JSON.stringify(e));
  }
  alert(shown);
  return "DIRECT";
}
