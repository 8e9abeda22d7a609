// 2000 console lines of 999 bytes, then a question that backtracks inside
// the engine's regular expression matcher, where no time check runs, until
// the program gives it up from its timer.
var line = new Array(1000).join("A");

function FindProxyForURL(url, host) {
  for (var i = 0; i < 2000; i++) {
    console.log(line);
  }
  var input = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!";
  for (;;) {
    try {
      /^(a+)+$/.test(input);
    } catch (e) {}
  }
}
