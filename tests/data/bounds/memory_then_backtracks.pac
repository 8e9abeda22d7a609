// Takes 160 MiB, then backtracks inside the engine's regular expression
// matcher, where no time check runs (for some 18 s, until the matcher's own
// step limit throws): the question is given up at its time bound with the
// memory held.
function FindProxyForURL(url, host) {
  var text = 'x';
  for (var i = 0; i < 23; i++) {
    text += text;
  }
  var held = [];
  for (var j = 0; j < 20; j++) {
    held.push(text + j);
  }
  /^(a+)+$/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!');
  return 'DIRECT';
}
