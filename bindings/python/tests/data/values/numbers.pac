// Passes a helper numbers of every form (whole, fractional, past 2^53, with
// an exponent, NaN and the infinities), which it reads as texts, and gets
// whole numbers back, negative ones from a browser profile's convert_addr;
// for one host it writes more console lines than a trace keeps, and
// for another it backtracks inside the regular expression matcher, where no
// time check runs, so that the question is given up at its time bound and
// the next one runs on a rebuilt engine.
function FindProxyForURL(url, host) {
  var numbers = [0, -0, 7, -7, 0.5, -2.25, 1e-7, 9007199254740991, 9007199254740992,
                 9007199254740994, 12345678901234568, 1e16, 1e21, 1.7976931348623157e308,
                 NaN, Infinity, -Infinity];
  for (var i = 0; i < numbers.length; i++) {
    isInNet(host, "10.0.0.0", numbers[i]);
  }
  dnsDomainLevels(host);
  if (typeof convert_addr == "function") {
    convert_addr("255.255.255.255");
  }
  if (host == "floods.example") {
    var line = new Array(4097).join("x");
    for (var n = 0; n < 2200; n++) {
      console.log(line);
    }
  }
  if (host == "backtracks.example") {
    /^(a+)+$/.test("aaaaaaaaaaaaaaaaaaaaaaaaaa!");
  }
  return "DIRECT";
}
