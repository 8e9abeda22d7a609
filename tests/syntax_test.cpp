/*
 * Tests the ECMAScript 5 syntax checker by comparing complete error reports, so wording, line and
 * column are pinned together. Script text goes through check, which gives an optional error;
 * describe turns that error into one line of text, and a script that parses stands as "ok". Most
 * tests are tables of sources and reports run through one shared loop. The later tests bring their
 * own loops for sources with zero bytes, for threads with small stacks, for files on disk and for
 * a second dialect. Generated sources of great length or depth test limits on stack and running
 * time.
 */
#include "platform/syntax/syntax.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <ios>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/processor_time.h"

namespace {

using platform::syntax::check;
using platform::syntax::describe;
using platform::syntax::SyntaxError;

// The report for `source`, or "ok" when it parses.
std::string reportOf(std::string_view source) {
  // At most one error comes back, so a source with several mistakes is judged by the one the
  // checker reports. The expected reports in these tables begin with "(anonymous): Line", so "ok"
  // cannot be mistaken for one of them.
  const std::optional<SyntaxError> error = check(source);
  return error ? describe(*error) : "ok";
}

// Both members are C strings, so a source here ends at its first zero byte. Sources that contain
// one need a std::string, as in TakesAnyBytes.
struct Case {
  const char* source;
  const char* report;
};

// A mismatch does not end the loop, so one run shows the wrong rows of a table together. The
// failure is located in this function rather than in the calling test, which is why the source is
// printed with it.
void expectReports(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(reportOf(c.source), c.report) << "source: " << c.source;
  }
}

// Covers both ways to call describe: with a SyntaxError and with its three parts.
TEST(SyntaxDescribe, FormsTheReportFromLineColumnAndMessage) {
  EXPECT_EQ(describe(SyntaxError{3, 7, "Unexpected token )"}),
            "(anonymous): Line 3:7 Unexpected token )");
  // The message is pasted in as it stands. One that brings its own "SyntaxError: " keeps it, and
  // an empty one still leaves the colon-separated position followed by a space.
  struct DescribeCase {
    long line;
    long column;
    std::string_view message;
    std::string_view report;
  };
  const DescribeCase cases[] = {
      {1, 1, "Unexpected identifier", "(anonymous): Line 1:1 Unexpected identifier"},
      {12, 40, "Unexpected end of input", "(anonymous): Line 12:40 Unexpected end of input"},
      {4, 1, "SyntaxError: parse error", "(anonymous): Line 4:1 SyntaxError: parse error"},
      {2, 3, "", "(anonymous): Line 2:3 "},
  };
  for (const DescribeCase& c : cases) {
    EXPECT_EQ(describe(c.line, c.column, c.message), c.report);
  }
}

// Lines and columns count from 1, and the column is that of the offending token's first byte: in
// `var x = ;` the semicolon is the ninth byte. Names, numbers and strings are reported by kind,
// punctuators and keywords by their text. Input that ends too soon is reported one past the last
// byte, so the 8 bytes of `if (a) {` give column 9, and a final line feed moves the report to
// column 1 of the next line.
TEST(SyntaxCheck, ReportsUnexpectedTokensByKind) {
  // The last row differs from the others: for `a++ ++` the report points at the start of the
  // operand, column 1, and not at the second operator.
  expectReports({
      {"var x = ;", "(anonymous): Line 1:9 Unexpected token ;"},
      {"f(a b)", "(anonymous): Line 1:5 Unexpected identifier"},
      {"var x = 1 2;", "(anonymous): Line 1:11 Unexpected number"},
      {"x = 'a' 'b'", "(anonymous): Line 1:9 Unexpected string"},
      {"function FindProxyForURL(url, host) {\n  return \"DIRECT\";\n",
       "(anonymous): Line 3:1 Unexpected end of input"},
      {"if (a) {", "(anonymous): Line 1:9 Unexpected end of input"},
      {"a = (1 + 2", "(anonymous): Line 1:11 Unexpected end of input"},
      {")", "(anonymous): Line 1:1 Unexpected token )"},
      {"if (x) }", "(anonymous): Line 1:8 Unexpected token }"},
      {"a.b.;", "(anonymous): Line 1:5 Unexpected token ;"},
      {"var if = 1;", "(anonymous): Line 1:5 Unexpected token if"},
      {"x = true false", "(anonymous): Line 1:10 Unexpected token false"},
      {"enum = 1", "(anonymous): Line 1:1 Unexpected reserved word"},
      {"x = super", "(anonymous): Line 1:5 Unexpected reserved word"},
      {"a # b", "(anonymous): Line 1:3 Unexpected token ILLEGAL"},
      {"x = @", "(anonymous): Line 1:5 Unexpected token ILLEGAL"},
      {"f(a,)", "(anonymous): Line 1:5 Unexpected token )"},
      {"({,})", "(anonymous): Line 1:3 Unexpected token ,"},
      {"function (a) {}", "(anonymous): Line 1:10 Unexpected token ("},
      {"function f(a, 1) {}", "(anonymous): Line 1:15 Unexpected number"},
      {"try {} catch {}", "(anonymous): Line 1:14 Unexpected token {"},
      {"do x; while (0) y", "(anonymous): Line 1:17 Unexpected identifier"},
      {"switch (a) { x }", "(anonymous): Line 1:14 Unexpected identifier"},
      {"a ? b c", "(anonymous): Line 1:7 Unexpected identifier"},
      {"new", "(anonymous): Line 1:4 Unexpected end of input"},
      {"for (var a, b in c);", "(anonymous): Line 1:15 Unexpected token in"},
      {"a++ ++", "(anonymous): Line 1:1 Invalid left-hand side in assignment"},
  });
}

// The place of the report follows from what ES5 makes of the newer syntax. `let` is an ordinary
// name in sloppy code, so the error falls on the name after it, while `const` and `class` are
// reserved and fail themselves. In `(a) => a` the `=` at column 13 reads as an assignment, and
// only the `>` at column 14 cannot begin an expression.
TEST(SyntaxCheck, ReportsSyntaxThatEs5DoesNotHaveWhereEs5Stops) {
  expectReports({
      {"let x = 1;", "(anonymous): Line 1:5 Unexpected identifier"},
      {"const x = 1;", "(anonymous): Line 1:1 Unexpected reserved word"},
      {"class A {}", "(anonymous): Line 1:1 Unexpected reserved word"},
      {"var f = (a) => a;", "(anonymous): Line 1:14 Unexpected token >"},
      {"var f = a => a;", "(anonymous): Line 1:12 Unexpected token >"},
      {"var s = `x`;", "(anonymous): Line 1:9 Unexpected token ILLEGAL"},
      {"var {a} = o;", "(anonymous): Line 1:5 Unexpected token {"},
      {"function f(a = 1) {}", "(anonymous): Line 1:14 Unexpected token ="},
      {"f(...a)", "(anonymous): Line 1:3 Unexpected token ."},
      {"({a() {}})", "(anonymous): Line 1:4 Unexpected token ("},
      {"for (const x of y) {}", "(anonymous): Line 1:6 Unexpected reserved word"},
      {"var s = '\\u{41}';", "(anonymous): Line 1:9 Unexpected token ILLEGAL"},
  });
}

// A broken string, comment or exponent is reported where its token starts, not where reading
// failed: the unclosed string in `x = 'abc` gives column 5. A complete number with a letter
// directly behind it is reported at that letter, so `3in` at column 5 gives column 6. `07.5` is
// the octal 07 followed by a second number, .5, hence column 7.
TEST(SyntaxCheck, ReportsLexicalErrorsAtTheOffendingToken) {
  expectReports({
      {"x = 'abc", "(anonymous): Line 1:5 Unexpected token ILLEGAL"},
      {"x = 'abc\ny'", "(anonymous): Line 1:5 Unexpected token ILLEGAL"},
      {R"(x = "a\xZZ")", "(anonymous): Line 1:5 Unexpected token ILLEGAL"},
      {R"(x = "a\u12")", "(anonymous): Line 1:5 Unexpected token ILLEGAL"},
      {"x = 'a\\", "(anonymous): Line 1:5 Unexpected token ILLEGAL"},
      {"x = 1; /* open", "(anonymous): Line 1:8 Unexpected token ILLEGAL"},
      {"x = 3in y", "(anonymous): Line 1:6 Unexpected token ILLEGAL"},
      {"x = 1.5e3x", "(anonymous): Line 1:10 Unexpected token ILLEGAL"},
      {"x = 1e+", "(anonymous): Line 1:5 Unexpected token ILLEGAL"},
      {"x = 0x;", "(anonymous): Line 1:5 Unexpected token ILLEGAL"},
      {"x = 0x1g", "(anonymous): Line 1:8 Unexpected token ILLEGAL"},
      {"x = 07.5", "(anonymous): Line 1:7 Unexpected number"},
      {"a\\u0020b = 1", "(anonymous): Line 1:2 Unexpected token ILLEGAL"},
      {"\\u0031a = 1", "(anonymous): Line 1:1 Unexpected token ILLEGAL"},
      {"x = a\\b", "(anonymous): Line 1:6 Unexpected token ILLEGAL"},
      {"v\\u0061r x = 1", "(anonymous): Line 1:1 Unexpected reserved word"},
      {"#!/usr/bin/env node", "(anonymous): Line 1:1 Unexpected token ILLEGAL"},
  });
}

// Whether a slash divides or opens a literal depends on what precedes it: after the operand `a` it
// divides, even across a line break, and after `=` or the `)` of an `if` it opens a literal. A
// slash inside square brackets does not close the literal, so `/[/]/` is whole and `/[/` is
// unterminated. Faults inside the pattern or its flags are reported at the opening slash.
TEST(SyntaxCheck, ReadsRegularExpressionsOnlyWhereAnExpressionBegins) {
  // Some patterns count as valid although the ES5 pattern grammar has no place for them: lone
  // braces and brackets, `\d` as the end of a range, and a repeated lookahead. Repeating `^` stays
  // an error. Tightening the pattern reader would break the fifth row.
  expectReports({
      {"x = /[/]/g.test(s) ? a / b / c : /=/;", "ok"},
      {"x = a\n/b/g", "ok"},  // division twice, not a literal
      {"if (x) /re/.exec(s); else /re/i", "ok"},
      {"x = /(?:a|b)+?\\/[^\\]]{2,3}$/m", "ok"},
      {"x = /a{/; y = /]/; z = /}/; w = /[a-\\d]/; v = /(?=a)*/", "ok"},
      {"x = /abc", "(anonymous): Line 1:5 Invalid regular expression: missing /"},
      {"x = /abc\n/", "(anonymous): Line 1:5 Invalid regular expression: missing /"},
      {"x = /[/", "(anonymous): Line 1:5 Invalid regular expression: missing /"},
      {"x = /a/gg", "(anonymous): Line 1:5 Invalid regular expression flags"},
      {"x = /a/y", "(anonymous): Line 1:5 Invalid regular expression flags"},
      {"x = /(/", "(anonymous): Line 1:5 Invalid regular expression"},
      {"x = /a)/", "(anonymous): Line 1:5 Invalid regular expression"},
      {"x = /*a/", "(anonymous): Line 1:5 Unexpected token ILLEGAL"},  // a comment
      {"x = /a**/", "(anonymous): Line 1:5 Invalid regular expression"},
      {"x = /+/", "(anonymous): Line 1:5 Invalid regular expression"},
      {"x = /a{2,1}/", "(anonymous): Line 1:5 Invalid regular expression"},
      {"x = /[z-a]/", "(anonymous): Line 1:5 Invalid regular expression"},
      {"x = /(?<=a)b/", "(anonymous): Line 1:5 Invalid regular expression"},
      {"x = /^*/", "(anonymous): Line 1:5 Invalid regular expression"},
  });
}

// A line break ends a statement only where the next token cannot continue it, or after `return`,
// `break`, `continue` and `throw` and before a postfix `++`. So `a = b\n(c)` is one call, while
// `a\n++b` is two statements.
TEST(SyntaxCheck, AppliesAutomaticSemicolonsAndTheRestrictedProductions) {
  // A line break inside a comment counts too, as the second `throw` row shows; that error stands
  // just past the keyword, at column 8 when `throw` fills columns 3 to 7. No semicolon is supplied
  // inside the head of a `for`, none to serve as the empty body of an `if`, and none after `do {}
  // while (a)` when more code follows on the same line.
  expectReports({
      {"a = 1\nb = 2", "ok"},
      {"a\n++b", "ok"},
      {"function f() { return\n1 }", "ok"},
      {"for (;;) { break\nx }", "ok"},
      {"l: for (;;) { continue\nl }", "ok"},
      {"a = b\n(c)", "ok"},  // a call: no semicolon is inserted before `(`
      {"var a = 1, b = 2 }", "(anonymous): Line 1:18 Unexpected token }"},
      {"a = 1 b = 2", "(anonymous): Line 1:7 Unexpected identifier"},
      {"throw\nnew Error()", "(anonymous): Line 1:6 Illegal newline after throw"},
      {"  throw /* a\n */ x", "(anonymous): Line 1:8 Illegal newline after throw"},
      {"for (a\n;;) {}", "ok"},
      {"for (a\n) {}", "(anonymous): Line 2:1 Unexpected token )"},
      {"do x\nwhile (y)", "ok"},
      {"do {} while (a) x = 1", "(anonymous): Line 1:17 Unexpected identifier"},
      {"if (a) x\nelse y", "ok"},
      {"if (a)\nelse y", "(anonymous): Line 2:1 Unexpected token else"},
  });
}

// Rows pack many constructs together, so one wrong rejection fails the whole row; the column in
// the report then tells which construct it was. These sources are sloppy code apart from one
// function body.
TEST(SyntaxCheck, AcceptsTheWholeGrammar) {
  // A few rows hold forms that are easy to refuse by mistake: `08` and `09.5` are decimal although
  // `07.5` is an error, `for (var x = 1 in o)` is valid ES5, reserved words may be property names,
  // and a carriage return with its line feed is a single line continuation. A function declaration
  // as the body of an `if` or behind a label is accepted beyond the standard grammar.
  expectReports({
      {"", "ok"},
      {"  // only a comment", "ok"},
      {"/* a */ /** b */ ; // c", "ok"},
      {"var a, b = 1, c = b ? 2 : 3, d = (a, b);", "ok"},
      {"a = b = c += d -= e *= f /= g %= h <<= i >>= j >>>= k &= l |= m ^= n;", "ok"},
      {"x = a || b && c | d ^ e & f == g != h === i !== j < k > l <= m >= n << o >> p >>> q + r - "
       "s * t / u % v;",
       "ok"},
      {"x = typeof void delete !~-+a.b, y = a instanceof b, z = 'k' in o;", "ok"},
      {"++a; --a; a++; a--; ++a.b; a[0]--; ++(a);", "ok"},
      {"new a; new a(); new a.b.c(1)(2).d; new new a()(); new function () {};", "ok"},
      {"o.if.class.null.true.function = o['var'];", "ok"},
      {"x = {if: 1, class: 2, 'a b': 3, 4: 5, 0x10: 6, .5: 7, get: 8, set: 9,};", "ok"},
      {"x = {get a() { return 1; }, set a(v) {}, get 'b'() {}, set 1(v) {}};", "ok"},
      {"x = [, a, , b, ]; y = [];", "ok"},
      {"x = 010 + 08 + 09.5 + 0XfF + 1e10 + 1E-5 + .5e+1 + 5. + 1..toString();", "ok"},
      {"x = 'a\\'b' + \"\\\"\" + '\\x41\\u0041\\0\\101\\8\\9\\q' + 'line\\\ncontinued';", "ok"},
      {"x = 'a\\\r\nb' + 'c\\\rd';", "ok"},
      {"\\u0061bc = a\\u0062c; $_ = _$; \xc3\xa9t\xc3\xa9 = \\u00e9;", "ok"},
      {"if (a) b; else if (c) d; else { e }", "ok"},
      {"for (;;) {} for (a;b;c) {} for (var i = 0, j; i < 1; i++) {} for (var k in o) {}", "ok"},
      {"for (a.b in c) {} for ((a) in c) {} for (var x = 1 in o) {}", "ok"},
      {"while (a) b; do b; while (a); do {} while (a)\nx = 1", "ok"},
      {"a: b: while (1) { continue a; } c: { break c; } d: e: { break d; }", "ok"},
      {"switch (a) { case 1: case 2: b; break; default: c; case 3: }", "ok"},
      {"switch (a) {}", "ok"},
      {"try { a } catch (e) { b } finally { c } try {} catch (e) {} try {} finally {}", "ok"},
      {"with (a) b; debugger; ;;;", "ok"},
      {"function f(a, b) { return function () { return arguments; }; }", "ok"},
      {"(function () {})(); (function g() {}()); !function () {}();", "ok"},
      {"if (a) function f() {} WPAD: function g() {}", "ok"},
      {"function f() { 'use strict'; } with (a) {}", "ok"},  // strictness ends with the body
      {"var eval = 1, arguments = 2, let = 3, yield = 4, static = 5; delete x;", "ok"},
      {"a = b ? c : d ? e : f ? g : h; a = b ? c = 1 : d = 2;", "ok"},
  });
}

// These sources have acceptable tokens but break a rule about context. Jumps do not see past a
// function: a loop or label outside it is unknown inside, so `break a` in the nested function is
// undefined. `continue` also needs its label to be on a loop, and a label on a plain block is
// reported as undefined.
TEST(SyntaxCheck, ReportsTheEarlyErrors) {
  // Bad assignment targets are reported at the start of the target, its parentheses included, and
  // a lone `try` at the `try` itself. Property clashes are reported at the later key, so in `x =
  // {a: 1, get a() {}}` it is the second `a`, column 16, not `get`. Keys are compared by value:
  // `1e0` equals `1` and `'\x61'` equals `a`. In sloppy code two data properties may share a name,
  // and a getter may pair with one setter.
  expectReports({
      {"return 1;", "(anonymous): Line 1:1 Illegal return statement"},
      {"function f() {}\nreturn;", "(anonymous): Line 2:1 Illegal return statement"},
      {"break;", "(anonymous): Line 1:1 Illegal break statement"},
      {"function f() { while (1) { (function () { break; }); } }",
       "(anonymous): Line 1:43 Illegal break statement"},
      {"if (a) continue;", "(anonymous): Line 1:8 Illegal continue statement"},
      {"switch (a) { case 1: continue; }", "(anonymous): Line 1:22 Illegal continue statement"},
      {"while (1) { break missing; }", "(anonymous): Line 1:13 Undefined label 'missing'"},
      {"a: { continue a; }", "(anonymous): Line 1:6 Undefined label 'a'"},
      {"a: while (1) { (function () { break a; }); }",
       "(anonymous): Line 1:31 Undefined label 'a'"},
      {"a: a: ;", "(anonymous): Line 1:4 Label 'a' has already been declared"},
      {"a: { b: { a: ; } }", "(anonymous): Line 1:11 Label 'a' has already been declared"},
      {"1 = 2", "(anonymous): Line 1:1 Invalid left-hand side in assignment"},
      {"a + b = c", "(anonymous): Line 1:1 Invalid left-hand side in assignment"},
      {"f() = 1", "(anonymous): Line 1:1 Invalid left-hand side in assignment"},
      {"(1) += 2", "(anonymous): Line 1:1 Invalid left-hand side in assignment"},
      {"x = ++1", "(anonymous): Line 1:7 Invalid left-hand side in assignment"},
      {"x = this--", "(anonymous): Line 1:5 Invalid left-hand side in assignment"},
      {"++ ++a", "(anonymous): Line 1:4 Invalid left-hand side in assignment"},
      {"for (1 in o) {}", "(anonymous): Line 1:6 Invalid left-hand side in assignment"},
      {"for (a = 1 in o) {}", "(anonymous): Line 1:6 Invalid left-hand side in assignment"},
      {"for (f() in o) {}", "(anonymous): Line 1:6 Invalid left-hand side in assignment"},
      {"x = a ? b : 1 = 2", "(anonymous): Line 1:13 Invalid left-hand side in assignment"},
      {"try {} x", "(anonymous): Line 1:1 Missing catch or finally after try"},
      {"switch (a) { default: default: }",
       "(anonymous): Line 1:23 More than one default clause in switch statement"},
      {"x = {a: 1, get a() {}}",
       "(anonymous): Line 1:16 Object literal may not have data and accessor property with the "
       "same name"},
      {"x = {get a() {}, b: 2, a: 1}",
       "(anonymous): Line 1:24 Object literal may not have data and accessor property with the "
       "same name"},
      {"x = {get 1() {}, get '1'() {}}",
       "(anonymous): Line 1:22 Object literal may not have multiple get/set accessors with the "
       "same name"},
      {"x = {set a(v) {}, get a() {}, set 'a'(w) {}}",
       "(anonymous): Line 1:35 Object literal may not have multiple get/set accessors with the "
       "same name"},
      {"x = {1e0: 1, get 1() {}}",
       "(anonymous): Line 1:18 Object literal may not have data and accessor property with the "
       "same name"},
      {"x = {'\\x61': 1, get a() {}}",
       "(anonymous): Line 1:21 Object literal may not have data and accessor property with the "
       "same name"},
      {"x = {a: 1, a: 2, 0x1: 3, 1: 4}", "ok"},
      {"x = {get a(b) {}}", "(anonymous): Line 1:12 Unexpected identifier"},
      {"x = {set a() {}}", "(anonymous): Line 1:12 Unexpected token )"},
      {"x = {set a(b, c) {}}", "(anonymous): Line 1:13 Unexpected token ,"},
  });
}

// Strictness can reach back over text already read. A function's name and parameters come before
// the directive in its body, yet `function f(a, b, a) { 'use strict'; }` is reported at the second
// `a`, column 18. The same holds for `'\07'` when it stands ahead of the directive in the
// prologue. Their positions therefore have to be kept until the prologue is over.
TEST(SyntaxCheck, AppliesStrictModeFromTheDirectivePrologue) {
  // The octal rule also refuses `08` and `'\8'`, while `'\0'` with no digit after it is allowed.
  // Parentheses do not hide a name from the `delete` or assignment rules. Future reserved words
  // remain usable as property names, and `arguments` as a label. A directive must be the bare
  // string as written: with an escape in it, in parentheses, or as part of a larger expression it
  // has no effect.
  expectReports({
      {"'use strict'; with (a) {}",
       "(anonymous): Line 1:15 Strict mode code may not include a with statement"},
      {"\"use strict\"\nx = 010",
       "(anonymous): Line 2:5 Octal literals are not allowed in strict mode."},
      {"'use strict'; x = 08",
       "(anonymous): Line 1:19 Octal literals are not allowed in strict mode."},
      {"'use strict'; x = '\\01'",
       "(anonymous): Line 1:19 Octal literals are not allowed in strict mode."},
      {"'use strict'; x = '\\8'",
       "(anonymous): Line 1:19 Octal literals are not allowed in strict mode."},
      {"'use strict'; x = {010: 1}",
       "(anonymous): Line 1:20 Octal literals are not allowed in strict mode."},
      {"'\\07'; 'use strict';",
       "(anonymous): Line 1:1 Octal literals are not allowed in strict mode."},
      {"'use strict'; x = '\\0' + 0 + 0.5 + 0x10", "ok"},
      {"'use strict'; var eval;",
       "(anonymous): Line 1:19 Variable name may not be eval or arguments in strict mode"},
      {"'use strict'; eval = 1",
       "(anonymous): Line 1:15 Assignment to eval or arguments is not allowed in strict mode"},
      {"'use strict'; (arguments) = 1",
       "(anonymous): Line 1:15 Assignment to eval or arguments is not allowed in strict mode"},
      {"'use strict'; for (eval in o) {}",
       "(anonymous): Line 1:20 Assignment to eval or arguments is not allowed in strict mode"},
      {"'use strict'; ++eval",
       "(anonymous): Line 1:17 Prefix increment/decrement may not have eval or arguments operand "
       "in "
       "strict mode"},
      {"'use strict'; arguments--",
       "(anonymous): Line 1:15 Postfix increment/decrement may not have eval or arguments operand "
       "in "
       "strict mode"},
      {"'use strict'; try {} catch (eval) {}",
       "(anonymous): Line 1:29 Catch variable may not be eval or arguments in strict mode"},
      {"'use strict'; function f(eval) {}",
       "(anonymous): Line 1:26 Parameter name eval or arguments is not allowed in strict mode"},
      {"'use strict'; x = {set a(arguments) {}}",
       "(anonymous): Line 1:26 Parameter name eval or arguments is not allowed in strict mode"},
      {"'use strict'; function arguments() {}",
       "(anonymous): Line 1:24 Function name may not be eval or arguments in strict mode"},
      {"function f(a, b, a) { 'use strict'; }",
       "(anonymous): Line 1:18 Strict mode function may not have duplicate parameter names"},
      {"function f(a, a) {}", "ok"},
      {"(function eval() { 'use strict'; })",
       "(anonymous): Line 1:11 Function name may not be eval or arguments in strict mode"},
      {"'use strict'; delete x;",
       "(anonymous): Line 1:15 Delete of an unqualified identifier in strict mode."},
      {"'use strict'; delete ((x));",
       "(anonymous): Line 1:15 Delete of an unqualified identifier in strict mode."},
      {"'use strict'; delete x.y; delete x[0];", "ok"},
      {"'use strict'; var let;",
       "(anonymous): Line 1:19 Use of future reserved word in strict mode"},
      {"'use strict'; implements = 1",
       "(anonymous): Line 1:15 Use of future reserved word in strict mode"},
      {"'use strict'; yield: ;",
       "(anonymous): Line 1:15 Use of future reserved word in strict mode"},
      {"function static() { 'use strict'; }",
       "(anonymous): Line 1:10 Use of future reserved word in strict mode"},
      {"'use strict'; x = {implements: 1, get static() {}}; x.public = x.let;", "ok"},
      {"'use strict'; arguments: ; eval('')", "ok"},
      {"'use strict'; x = {a: 1, a: 2}",
       "(anonymous): Line 1:26 Duplicate data property in object literal not allowed in strict "
       "mode"},
      // Keys written with escapes are compared as the names they stand for;
      // lone surrogates stay apart.
      {R"('use strict'; x = {'\uD800': 1, '\uD801': 2, '\uDC00': 3})", "ok"},
      {"'use strict'; x = {'\\uD800': 1, '\\uD800': 2}",
       "(anonymous): Line 1:33 Duplicate data property in object literal not allowed in strict "
       "mode"},
      {"'use strict'; x = {'\\uD83D\\uDE00': 1, '\xF0\x9F\x98\x80': 2}",
       "(anonymous): Line 1:39 Duplicate data property in object literal not allowed in strict "
       "mode"},
      {"function f() { 'a'; 'use strict'; with (x) {} }",
       "(anonymous): Line 1:35 Strict mode code may not include a with statement"},
      // Not directives: strictness does not begin.
      {"x; 'use strict'; with (a) {}", "ok"},
      {"('use strict'); with (a) {}", "ok"},
      {"'use strict' + 1; with (a) {}", "ok"},
      {"'use\\x20strict'; with (a) {}", "ok"},
      {"{ 'use strict'; } with (a) {}", "ok"},
  });
}

TEST(SyntaxCheck, CountsLinesAndByteColumns) {
  // In `x = 'é' )` the letter fills columns 6 and 7, which puts the parenthesis at 10, and a byte
  // order mark likewise takes up columns 1 to 3. Some literals are split after a \x escape because
  // the following `b` or `1` is a hex digit and would be read as part of the escape.
  expectReports({
      {"a\nb\n)", "(anonymous): Line 3:1 Unexpected token )"},
      {"a\rb\r)", "(anonymous): Line 3:1 Unexpected token )"},
      {"a\r\nb\r\n  )", "(anonymous): Line 3:3 Unexpected token )"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9 )",
       "(anonymous): Line 3:2 Unexpected token )"},
      {"a\n\r\n\r)", "(anonymous): Line 4:1 Unexpected token )"},
      {"/* one\ntwo\r\nthree */ )", "(anonymous): Line 3:10 Unexpected token )"},
      {"x = 'a\\\nb' )", "(anonymous): Line 2:4 Unexpected token )"},
      {"x = 1\n", "ok"},
      {"x = (\n", "(anonymous): Line 2:1 Unexpected end of input"},
      {"x = ( // comment", "(anonymous): Line 1:17 Unexpected end of input"},
      // Columns count bytes: é is two bytes, 中 three, the emoji four.
      {"x = '\xc3\xa9' )", "(anonymous): Line 1:10 Unexpected token )"},
      {"\xe4\xb8\xad = 1 )", "(anonymous): Line 1:9 Unexpected token )"},
      {"x = '\xf0\x9f\x98\x80' )", "(anonymous): Line 1:12 Unexpected token )"},
      // A byte order mark and the other Unicode spaces are white space.
      {"\xef\xbb\xbfvar x = 1;", "ok"},
      {"\xef\xbb\xbf)", "(anonymous): Line 1:4 Unexpected token )"},
      {"var\xc2\xa0x\xe2\x80\x83=\xe3\x80\x80\xe1\x9a\x80"
       "1\xe2\x80\xaf;\t\v\f",
       "ok"},
      // Not white space: U+200B is a format character, and astral letters
      // are no identifier characters in ES5.
      {"var\xe2\x80\x8bx;", "(anonymous): Line 1:4 Unexpected token ILLEGAL"},
      {"x = \xf0\x9d\x91\xa5", "(anonymous): Line 1:5 Unexpected token ILLEGAL"},
  });
}

// Inside strings and comments a zero byte or malformed UTF-8 is accepted; outside them such a byte
// is an illegal token at its own column.
TEST(SyntaxCheck, TakesAnyBytes) {
  using namespace std::string_literals;
  // The source is a std::string built from an `s` literal, which keeps its length past a zero
  // byte. In the first row the zero is the seventh byte, hence column 7; as a C string the row
  // would end before it and parse.
  struct BytesCase {
    std::string source;
    const char* report;
  };
  const std::vector<BytesCase> cases = {
      {"x = 1;\0"s, "(anonymous): Line 1:7 Unexpected token ILLEGAL"},
      {"x = '\0';"s, "ok"},
      {"// \0 \xff\n/* \xfe */ x = '\xc3';"s, "ok"},
      {"x = \xff;"s, "(anonymous): Line 1:5 Unexpected token ILLEGAL"},
      {"x = a\xc3"s, "(anonymous): Line 1:6 Unexpected token ILLEGAL"},
      {"x = \xed\xa0\x80;"s, "(anonymous): Line 1:5 Unexpected token ILLEGAL"},  // a surrogate
      {"x = \xc0\xaf;"s, "(anonymous): Line 1:5 Unexpected token ILLEGAL"},      // overlong
  };
  for (const BytesCase& c : cases) {
    // Passing the std::string hands over its full length, zero bytes included.
    EXPECT_EQ(reportOf(c.source), c.report) << "source: " << c.source;
  }
}

// Runs `work` on a thread with a stack of `bytes`, as the program's own
// threads may have.
template <typename Work>
void onStackOf(std::size_t bytes, Work work) {
  // Running out of stack would normally kill the whole test process rather than fail one
  // expectation, so merely returning from here already shows that `work` fitted.
  pthread_attr_t attributes;
  // A failed ASSERT leaves only this function, which is why it returns void. The caller goes on
  // with its report still empty, and its own comparison then fails too.
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  // The thread is given the address of the parameter `work`, which lives in this frame. The lambda
  // captures nothing, so it converts to the plain function pointer that pthread_create takes, and
  // the cast restores the type.
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  (*static_cast<Work*>(argument))();
                  return nullptr;
                },
                &work),
            0);
  // Joining before the return keeps `work` and whatever it refers to alive while the thread runs,
  // and lets the caller read the result without a lock.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

// Instrumented and unoptimised builds have much larger frames; the bound is
// made for optimised ones.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSmallStack = std::size_t{8} << 20;
#elif !defined(__OPTIMIZE__)
// 2 MiB.
constexpr std::size_t kSmallStack = std::size_t{2} << 20;
#else
// 512 KiB, or 524288 bytes, the tightest of the three sizes.
constexpr std::size_t kSmallStack = std::size_t{512} << 10;
#endif

// Reserves the full length first, so that the very long sources are built with one allocation.
// Zero times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

// The columns fit one level for a statement, one for its expression and one for each open
// parenthesis: after 255 of them that is 1 + 1 + 255 = 257, reported at the 256th. Plain blocks
// open one level each, so the 257th brace is reported. With `if(a)`, 256 statements and the
// condition of the last make 257, at column 255 * 5 + 4 = 1279. A change to what counts as a level
// shifts these numbers.
TEST(SyntaxCheck, BoundsNestingOnASmallStack) {
  struct DeepCase {
    const char* piece;
    const char* report;
  };
  // The bound is hit at the 257th nesting level; where that is depends on
  // how many levels each piece opens.
  const std::vector<DeepCase> cases = {
      {"(", "(anonymous): Line 1:256 Maximum nesting depth exceeded"},
      {"[", "(anonymous): Line 1:256 Maximum nesting depth exceeded"},
      {"{", "(anonymous): Line 1:257 Maximum nesting depth exceeded"},
      {"x={a:", "(anonymous): Line 1:638 Maximum nesting depth exceeded"},
      {"f(", "(anonymous): Line 1:511 Maximum nesting depth exceeded"},
      {"!(", "(anonymous): Line 1:511 Maximum nesting depth exceeded"},
      {"new ", "(anonymous): Line 1:1017 Maximum nesting depth exceeded"},
      {"a=", "(anonymous): Line 1:511 Maximum nesting depth exceeded"},
      {"a?", "(anonymous): Line 1:511 Maximum nesting depth exceeded"},
      {"if(a)", "(anonymous): Line 1:1279 Maximum nesting depth exceeded"},
      {"function f(){", "(anonymous): Line 1:1665 Maximum nesting depth exceeded"},
      {"x=function(){return ", "(anonymous): Line 1:1274 Maximum nesting depth exceeded"},
  };
  for (const DeepCase& c : cases) {
    // Far deeper than the bound, so a parser that recursed without limit would exhaust the small
    // stack.
    const std::string source = repeated(c.piece, 100000);
    std::string report;
    // The report is written through the reference by the other thread, which has ended when the
    // call returns.
    onStackOf(kSmallStack, [&] { report = reportOf(source); });
    EXPECT_EQ(report, c.report) << "piece: " << c.piece;
  }
  // The groups are balanced, so depth is the only reason to refuse this pattern. It gets the
  // general message for a bad pattern, at the opening slash, and not the one about nesting depth.
  const std::string pattern = "x = /" + repeated("(", 100000) + repeated(")", 100000) + "/;";
  std::string report;
  onStackOf(kSmallStack, [&] { report = reportOf(pattern); });
  EXPECT_EQ(report, "(anonymous): Line 1:5 Invalid regular expression");
}

// The counterpart of the nesting bound: these chains have far more than 257 links and must still
// parse on the same small stack, so a link may cost neither a level nor a stack frame. The grammar
// nests some of them to the right, such as `? a : a` and `else if`, so plain recursion over it
// would not do. Nesting in the middle operand, as in `a?a?`, does count in the test above.
TEST(SyntaxCheck, ReadsLongChainsWithoutNesting) {
  struct ChainCase {
    std::string source;
  };
  const std::vector<ChainCase> cases = {
      {"x = a" + repeated(" || a", 50000) + ";"},
      {"x = 'a'" + repeated(" + 'a'", 50000) + ";"},
      {"x = a" + repeated(" ? a : a", 20000) + ";"},
      {"if (a) b;" + repeated(" else if (a) b;", 20000) + " else c;"},
      {"x = !" + repeated("!", 50000) + "a;"},
      {"x = [" + repeated("1,", 50000) + "];"},
      {"x = a" + repeated(".b", 50000) + repeated("(1)", 50000) + ";"},
      {repeated("var a = 1;\n", 100000)},
      {"x = /" + repeated("(a)", 50000) + "/;"},
      {"function f(p" + repeated(", p", 50000) + ") {}"},  // duplicates are fine in sloppy code
  };
  for (const ChainCase& c : cases) {
    std::string report;
    onStackOf(kSmallStack, [&] { report = reportOf(c.source); });
    // Prints only the first 40 bytes, since the sources run to hundreds of thousands.
    EXPECT_EQ(report, "ok") << "source begins: " << c.source.substr(0, 40);
  }
}

// Builds distinct names: a count of 3 gives "p0, p1, p2". A count of 0 still gives "p0".
std::string parameterList(std::size_t count) {
  std::string list = "p0";
  for (std::size_t i = 1; i < count; ++i) {
    list += ", p" + std::to_string(i);
  }
  return list;
}

// There is no time limit in the test itself. Comparing 100000 names pair by pair would take about
// five billion comparisons, and the cost would show as a very slow run.
TEST(SyntaxCheck, FindsDuplicateParametersOfStrictFunctionsInLinearTime) {
  const std::string distinct = "function f(" + parameterList(100000) + ") { 'use strict'; }";
  EXPECT_EQ(reportOf(distinct), "ok");
  const std::string duplicated = "function f(" + parameterList(100000) + ", p7) { 'use strict'; }";
  // The repeated name follows the place where the shorter source has its `)`. With that offset
  // counted from 0, a comma and a space come first and columns count from 1, hence the 3: for two
  // parameters the `)` is at offset 17 and the duplicate at column 20.
  EXPECT_EQ(reportOf(duplicated),
            "(anonymous): Line 1:" + std::to_string(distinct.find(") {") + 3) +
                " Strict mode function may not have duplicate parameter names");
}

TEST(SyntaxCheck, TakesTimeLinearInTheText) {
  // Many megabytes of ordinary script: a quadratic step would take minutes.
  const std::string unit = "function f(a, b) { if (a) { return {k: [1, 'two', /3/g]}; } }\n";
  // 80000 lines of 62 bytes make about 5 million bytes. The stray `)` on the line after them shows
  // that the checker really read to the end, which a plain "ok" would not prove.
  const std::string source = repeated(unit, 80000) + ")";
  // Taken after the source is built, so that only the check is measured. It is processor time,
  // which other programs on a busy machine do not stretch.
  const auto start = testing_support::processorTime();
  EXPECT_EQ(reportOf(source), "(anonymous): Line 80001:1 Unexpected token )");
  EXPECT_LT(testing_support::processorTime() - start, std::chrono::seconds(10));
}

// Reads in binary mode so that line ends reach the checker unchanged, which matters for the CR LF
// fixture. A file that cannot be opened gives an empty string, and an empty source is "ok";
// without the expectation on the stream, a missing fixture that should parse would go unnoticed.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TARNWICK_TEST_DATA) + "/syntax/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SyntaxCheck, ReportsOnTheFixtures) {
  // Two fixtures are meant to fail. A status line such as `HTTP/1.1 200 OK` reads as a name
  // divided by 1.1, and the next number, at column 10, is then unexpected.
  struct FixtureCase {
    const char* file;
    const char* report;
  };
  const std::vector<FixtureCase> cases = {
      {"es5_grammar.js", "ok"},
      {"strict_mode.js", "ok"},
      {"unicode_layout.js", "ok"},
      {"crlf_wpad.dat", "ok"},
      {"labelled_function.js", "ok"},
      {"return_outside_function.pac", "(anonymous): Line 10:5 Illegal return statement"},
      {"http_response_headers.dat", "(anonymous): Line 1:10 Unexpected number"},
  };
  for (const FixtureCase& c : cases) {
    EXPECT_EQ(reportOf(fixture(c.file)), c.report) << c.file;
  }
}

}  // namespace

// Duktape compiles `const` as a `var` whose every name has a value, as a
// statement of its own, never in the head of a `for`: that dialect accepts
// what Duktape accepts, and plain ECMAScript 5 keeps the word reserved.
TEST(SyntaxDialect, DuktapesConstIsAStatementLikeVarWithValues) {
  // Holds one source with the report each dialect should give, so that a change to one shows
  // whether it leaked into the other. For `const a;` plain ES5 stops at the keyword, column 1,
  // while the Duktape dialect goes on to the semicolon at column 8, where the value is absent.
  struct DialectCase {
    const char* source;
    const char* es5;
    const char* duktape;
  };
  const std::vector<DialectCase> cases = {
      {"const a = 1, b = 2;", "(anonymous): Line 1:1 Unexpected reserved word", "ok"},
      {"function f() { if (1) const z = 3; return z; }",
       "(anonymous): Line 1:23 Unexpected reserved word", "ok"},
      {"const a;", "(anonymous): Line 1:1 Unexpected reserved word",
       "(anonymous): Line 1:8 Unexpected token ;"},
      {"for (const i = 0; i < 1; i++) {}", "(anonymous): Line 1:6 Unexpected reserved word",
       "(anonymous): Line 1:6 Unexpected reserved word"},
      {"var const = 1;", "(anonymous): Line 1:5 Unexpected reserved word",
       "(anonymous): Line 1:5 Unexpected reserved word"},
  };
  for (const DialectCase& c : cases) {
    // Names the source in a failure of either comparison below.
    SCOPED_TRACE(c.source);
    // check without a second argument stands for plain ES5, so reportOf serves here; the other
    // dialect has to be passed explicitly.
    EXPECT_EQ(reportOf(c.source), c.es5);
    const std::optional<SyntaxError> error = check(c.source, platform::syntax::kDuktape);
    EXPECT_EQ(error ? describe(*error) : "ok", c.duktape);
  }
}
