// Every statement and expression form of ES5, in sloppy code.
var a = 1, b, c = a + 2 * 3 - 4 / 2 % 5, d = 010 + 0x1F + 1e3 + .5 + 5. + 1.5e-3 + 08 + 09.5;
var re = /[/]+\/(?:x|y)*?$/gim, re2 = /a{2,3}b{2}c{1,}[^\]\d-z]/, re3 = /(?=a)(?!b)\bq\B\x41\u0041\cJ\0/;
var s = 'single \' " \x41 \u0041 \0 \101 \8 \
continued' + "double \" ' \t\n\r\b\f\v\\";
var o = {
  plain: 1, 'quoted': 2, "double": 3, 42: 4, 0x2A1: 5, 1.5: 6,
  if: 7, class: 8, null: 9, true: 10, get: 11, set: 12,
  get value() { return this.plain; },
  set value(v) { this.plain = v; },
  get 'quoted getter'() { return 1; },
  set 7(x) {},
};
var arr = [, 1, , 2, [3, [4]], {}, function () {}, ];
a = b = c; a += 1; a -= 1; a *= 2; a /= 2; a %= 3; a <<= 1; a >>= 1; a >>>= 1; a &= 7; a |= 8; a ^= 1;
a = a ? b ? 1 : 2 : c ? 3 : 4;
a = a || b && c | d ^ a & b == c != d === a !== b < c > d <= a >= b << 1 >> 2 >>> 3;
a = a instanceof Object, 'x' in o, typeof a, void 0, delete o.plain, !a, ~a, -a, +a, - -a, + +a;
++a; --a; a++; a--; o.plain++; o['plain']--; ++o[a ? 'x' : 'y'];
a = new Date, a = new Date(), a = new new Function('')(), a = new o.constructor(1).valueOf();
a = o.if.class + o.function + o['var'] + (o).plain + (0, o.plain);
a = function named(x, y) { return x + y; }(1, 2);
(function () { 'not strict'; })();
function declared(p, q, r) {
  var local = arguments.length;
  if (p) return; else if (q) { return q; } else return r
}
outer: for (var i = 0, j = 10; i < j; i++, j--) {
  inner: for (var k in o) {
    if (k === 'x') continue outer;
    if (k === 'y') break inner;
    continue;
  }
  for (;;) break;
  for (i = 0; ; ) break;
  for (k in o) break;
  for (o.plain in o) break;
}
labelled: { break labelled; }
do a--; while (a > 0)
do { a++ } while (a < 3);
while (a) a = 0;
switch (a) {
  case 1:
  case 2: a = 3; break;
  default: a = 4;
  case 3: { }
}
try { throw new Error('x'); } catch (e) { a = e; } finally { a = null; }
try { a() } catch (err) {}
try {} finally {}
with (o) { plain = 2; }
debugger;
if (a) function inBlock() {}
;;;
a
++b
c
var asi = 1
var noSemicolonAtEnd = function () { return }
asi = asi
/2/1
