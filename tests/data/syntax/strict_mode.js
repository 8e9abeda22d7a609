'use strict';
"another directive";
function strictFunction(a, b) {
  'use strict';
  var implementsNot = 1, privateNot = 2;
  var o = { get implements() { return 1; }, set public(v) {}, interface: 3, eval: 4 };
  o.arguments = o.eval + o.implements + o.let;
  delete o.interface;
  delete o['x'];
  return a + b + 0 + 0.5 + 1e2 + 0x10 + '\0';
}
var f = function (eval2, args) { return eval2 + args; };
var obj = { a: 1, get b() { return 2; }, set b(v) {} };
function nested() {
  function inner() { "use strict"; return this; }
  return inner;
}
label: for (var k in obj) { continue label; }
eval('1');
var notArguments = 0 ? 1 : 2;
