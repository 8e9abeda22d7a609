/*
 * Checks the JSON text that appendString and Writer produce, with GoogleTest. The string tests
 * pass bytes to appendString, mostly through a helper that starts from an empty buffer, and
 * compare the quoted, escaped result exactly. The position sweep takes its expected escapes from
 * appendString itself, so it relies on the fixed table in the first test for their correctness.
 * The Writer test replays lists of tokens as calls on a fresh Writer and looks at the outcome
 * once, through finish(), which gives either the whole text or an error.
 */
#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::json::appendString;
using platform::json::Writer;

// Starts from an empty buffer, so the result is exactly what one call appends, the surrounding
// quotes included.
std::string encoded(std::string_view s) {
  std::string out;
  appendString(out, s);
  return out;
}

// The input is a std::string rather than a C string so that it can hold a NUL byte:
// std::string("a\0b", 3) keeps all three bytes.
struct StringCase {
  const char* label;
  std::string input;
  std::string expected;  // without the surrounding quotes
};

TEST(AppendString, Escaping) {
  const StringCase cases[] = {
      {"empty", "", ""},
      {"plain ASCII", "http://10.0.0.1:3128", "http://10.0.0.1:3128"},
      {"quotation mark", "say \"hi\"", R"(say \"hi\")"},
      {"backslash", "a\\b", R"(a\\b)"},
      {"line feed, carriage return, tab", "\n\r\t", R"(\n\r\t)"},
      {"NUL", std::string("a\0b", 3), R"(a\u0000b)"},
      {"backspace", "\b", R"(\u0008)"},
      {"form feed", "\f", R"(\u000c)"},
      {"vertical tab", "\v", R"(\u000b)"},
      {"escape", "\x1b", R"(\u001b)"},
      {"unit separator", "\x1f", R"(\u001f)"},
      {"blank is plain", " ", " "},
      {"DEL is plain", "\x7f", "\x7f"},
      {"HTML characters", "<a href='x'>&amp;</a>",
       R"(\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e)"},
      {"slash is plain", "/", "/"},
      {"escapes between runs", "ab<cd\"ef\\", R"(ab\u003ccd\"ef\\)"},

      {"U+0080", "\xc2\x80", "\xc2\x80"},
      {"U+07FF", "\xdf\xbf", "\xdf\xbf"},
      {"U+0800", "\xe0\xa0\x80", "\xe0\xa0\x80"},
      {"euro sign", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"U+D7FF", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"U+E000", "\xee\x80\x80", "\xee\x80\x80"},
      {"U+FFFD itself", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"U+FFFF", "\xef\xbf\xbf", "\xef\xbf\xbf"},
      {"U+10000", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
      {"emoji", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"U+2028", "a\xe2\x80\xa8z", R"(a\u2028z)"},
      {"U+2029", "\xe2\x80\xa9", R"(\u2029)"},
      {"U+2027 is plain", "\xe2\x80\xa7", "\xe2\x80\xa7"},
      {"U+202A is plain", "\xe2\x80\xaa", "\xe2\x80\xaa"},
      {"U+2128 is plain", "\xe2\x84\xa8", "\xe2\x84\xa8"},

      {"lone continuation byte", "\x80", R"(\ufffd)"},
      {"continuation bytes", "a\xbf\x80z", R"(a\ufffd\ufffdz)"},
      {"FF and FE", "\xff\xfe", R"(\ufffd\ufffd)"},
      {"overlong two bytes C0", "\xc0\xaf", R"(\ufffd\ufffd)"},
      {"overlong two bytes C1", "\xc1\xbf", R"(\ufffd\ufffd)"},
      {"overlong three bytes", "\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd)"},
      {"overlong three bytes at the edge", "\xe0\x9f\xbf", R"(\ufffd\ufffd\ufffd)"},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"high surrogate", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"low surrogate", "\xed\xbf\xbf", R"(\ufffd\ufffd\ufffd)"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"lead F5", "\xf5\x80\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"two-byte lead at the end", "a\xc3", R"(a\ufffd)"},
      {"three-byte sequence cut at the end", "\xe2\x82", R"(\ufffd\ufffd)"},
      {"four-byte sequence cut at the end", "a\xf0\x9f\x98", R"(a\ufffd\ufffd\ufffd)"},
      {"cut sequence before ASCII", "\xe2\x82x", R"(\ufffd\ufffdx)"},
      {"cut sequence before an escape", "\xe2<", R"(\ufffd\u003c)"},
      {"lead before a valid sequence", "\xc3\xc3\xa9", "\\ufffd\xc3\xa9"},
      {"bad second byte resumes there", "\xe2\x28\xa1", R"(\ufffd(\ufffd)"},
      {"bad third byte", "\xe2\x82\x28", R"(\ufffd\ufffd()"},
      {"cut separator", "\xe2\x80", R"(\ufffd\ufffd)"},
      {"mixed", "\xc3\xa9<\xff\xe2\x80\xa8\"", "\xc3\xa9\\u003c\\ufffd\\u2028\\\""},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Puts back the quotes that the table leaves out; the empty input must therefore give exactly
    // two quote characters.
    EXPECT_EQ(encoded(c.input), "\"" + c.expected + "\"");
  }
}

TEST(AppendString, LongRunsKeepEveryByte) {
  const std::string run(1000, 'a');
  // The text on both sides of the escape must be copied whole: 2001 bytes go in, and 1000 + 6 +
  // 1000 plus two quotes, 2008 bytes, come out.
  EXPECT_EQ(encoded(run + "&" + run), "\"" + run + "\\u0026" + run + "\"");
}

// The bytes after the end of the view complete the sequence, but they are not
// part of the text.
TEST(AppendString, ReadsNothingPastTheView) {
  // Seven bytes: the euro sign at offsets 0 to 2 and an emoji at 3 to 6. Each view below ends
  // inside one of them, with the missing bytes lying directly behind it in memory.
  const std::string_view whole = "\xe2\x82\xac\xf0\x9f\x98\x80";
  // The view holds E2 82 while AC follows it. Reading one byte too far would yield a valid euro
  // sign instead of two replacements.
  EXPECT_EQ(encoded(whole.substr(0, 2)), R"("\ufffd\ufffd")");
  EXPECT_EQ(encoded(whole.substr(3, 3)), R"("\ufffd\ufffd\ufffd")");
  EXPECT_EQ(encoded(whole.substr(3, 1)), R"("\ufffd")");
}

TEST(AppendString, AppendsAfterExistingText) {
  std::string out = "[1,";
  // The buffer is extended, not cleared, which lets a caller build a larger document around the
  // string.
  appendString(out, "<");
  EXPECT_EQ(out, R"([1,"\u003c")");
}

// Strings are scanned many bytes at a time: a byte or character that needs
// an escape is found wherever it stands, at either end and across the
// boundaries of the groups read, in strings of every length around them.
TEST(AppendString, EscapesWhereverTheCharacterStands) {
  // The 256 single bytes, NUL and lone non-ASCII bytes among them, plus four longer pieces make
  // the 260 reserved above the loop.
  std::vector<std::string> pieces;
  pieces.reserve(260);
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    pieces.emplace_back(1, static_cast<char>(b));
  }
  pieces.emplace_back("\xe2\x80\xa8");      // U+2028, escaped
  pieces.emplace_back("\xc3\xa9");          // é, kept
  pieces.emplace_back("\xf0\x9f\x98\x80");  // an emoji, kept
  pieces.emplace_back("\xe2\x80");          // a cut-off sequence
  for (const std::string& piece : pieces) {
    // The expected escape is whatever the piece gives on its own, so this test proves that
    // position does not matter, not that the escape is right.
    const std::string alone = encoded(piece);
    // Drops the opening and closing quote to leave just the encoded piece.
    const std::string escaped = alone.substr(1, alone.size() - 2);
    // Goes through each total length up to 40 and, inside, each offset at which the piece still
    // fits. A one-byte piece in a length of 5 at offset 2 gives two 'a', the piece, then two 'z'.
    for (std::size_t size = piece.size(); size <= 40; ++size) {
      for (std::size_t at = 0; at + piece.size() <= size; ++at) {
        const std::string before(at, 'a');
        // Cannot underflow, since the loop condition keeps at + piece.size() within size. The
        // padding is ASCII, so it never completes a cut-off sequence, and it differs from the 'a'
        // in front so that mixed-up sides would show.
        const std::string after(size - at - piece.size(), 'z');
        std::string text = before;
        text.append(piece).append(after);
        std::string expected = "\"";
        expected.append(before).append(escaped).append(after).append("\"");
        // Asserts rather than expects, so the first mismatch ends the test instead of flooding the
        // log. The byte is printed through unsigned char because a signed char would show 0xff as
        // -1.
        ASSERT_EQ(encoded(text), expected)
            << "byte " << static_cast<int>(static_cast<unsigned char>(piece[0])) << " at " << at
            << " of " << size;
      }
    }
  }
}

// One call on a writer.
struct Token {
  enum Kind { begin, end, key, string, beginArray, endArray, boolean, number, null } kind;
  // Used by key and string tokens. It does not own its characters, so it must refer to something
  // that outlives the table, as the string literals there do.
  std::string_view text = {};
  double value = 0;  // of a boolean (non-zero: true) or a number
};

struct WriterCase {
  const char* label;
  std::vector<Token> tokens;
  std::optional<std::string> expected;  // nullopt: finish() fails
};

// Covers well-formed sequences and misuse. One complete value of any type makes a document; a
// second value, a key without a value, a mismatched close or an open container must make finish()
// fail.
TEST(Writer, Sequences) {
  using K = Token::Kind;
  // In the array of numbers, -0.0 is written as 0, 1e21 as 1e+21, and NaN and infinity as null,
  // since JSON has no notation for them. Boolean and number tokens pass {} for the text to reach
  // the value behind it.
  const WriterCase cases[] = {
      {"report with a proxy",
       {{K::begin},
        {K::key, "Proxy"},
        {K::begin},
        {K::key, "http"},
        {K::string, "http://10.0.0.1:3128"},
        {K::key, "https"},
        {K::string, "http://10.0.0.1:3128"},
        {K::end},
        {K::key, "Error"},
        {K::string, ""},
        {K::end}},
       R"({"Proxy":{"http":"http://10.0.0.1:3128","https":"http://10.0.0.1:3128"},"Error":""})"},
      {"direct report",
       {{K::begin},
        {K::key, "Proxy"},
        {K::begin},
        {K::end},
        {K::key, "Error"},
        {K::string, ""},
        {K::end}},
       R"({"Proxy":{},"Error":""})"},
      {"failure report with escapes",
       {{K::begin},
        {K::key, "Proxy"},
        {K::begin},
        {K::end},
        {K::key, "Error"},
        {K::string, "bad <\"x\"> & \xff"},
        {K::end}},
       R"({"Proxy":{},"Error":"bad \u003c\"x\"\u003e \u0026 \ufffd"})"},
      {"keys are escaped",
       {{K::begin}, {K::key, "a\"<"}, {K::string, "v"}, {K::end}},
       R"({"a\"\u003c":"v"})"},
      {"empty object", {{K::begin}, {K::end}}, "{}"},
      {"string alone", {{K::string, "x"}}, R"("x")"},
      {"nested objects, one after another",
       {{K::begin},
        {K::key, "a"},
        {K::begin},
        {K::key, "b"},
        {K::begin},
        {K::end},
        {K::end},
        {K::key, "c"},
        {K::begin},
        {K::end},
        {K::end}},
       R"({"a":{"b":{}},"c":{}})"},

      {"nothing written", {}, std::nullopt},
      {"object left open", {{K::begin}, {K::key, "a"}, {K::string, "v"}}, std::nullopt},
      {"inner object left open", {{K::begin}, {K::key, "a"}, {K::begin}, {K::end}}, std::nullopt},
      {"key without a value", {{K::begin}, {K::key, "a"}, {K::end}}, std::nullopt},
      {"key after a key",
       {{K::begin}, {K::key, "a"}, {K::key, "b"}, {K::string, "v"}, {K::end}},
       std::nullopt},
      {"value without a key", {{K::begin}, {K::string, "v"}, {K::end}}, std::nullopt},
      {"object without a key", {{K::begin}, {K::begin}, {K::end}, {K::end}}, std::nullopt},
      {"two values in a row",
       {{K::begin}, {K::key, "a"}, {K::string, "v"}, {K::string, "w"}, {K::end}},
       std::nullopt},
      {"key outside an object", {{K::key, "a"}, {K::string, "v"}}, std::nullopt},
      {"end outside an object", {{K::end}}, std::nullopt},
      {"end after the value", {{K::begin}, {K::end}, {K::end}}, std::nullopt},
      {"second object after the value", {{K::begin}, {K::end}, {K::begin}, {K::end}}, std::nullopt},
      {"second string after the value", {{K::string, "x"}, {K::string, "y"}}, std::nullopt},
      {"key after the value", {{K::begin}, {K::end}, {K::key, "a"}}, std::nullopt},

      {"a batch line with entries and a trace",
       {{K::begin},
        {K::key, "Entries"},
        {K::beginArray},
        {K::string, "http://p:1"},
        {K::string, "DIRECT"},
        {K::endArray},
        {K::key, "Trace"},
        {K::beginArray},
        {K::begin},
        {K::key, "Args"},
        {K::beginArray},
        {K::endArray},
        {K::key, "Result"},
        {K::boolean, {}, 1},
        {K::end},
        {K::begin},
        {K::key, "Result"},
        {K::null},
        {K::end},
        {K::endArray},
        {K::end}},
       R"({"Entries":["http://p:1","DIRECT"],"Trace":[{"Args":[],"Result":true},{"Result":null}]})"},
      {"values in an array",
       {{K::beginArray},
        {K::boolean, {}, 0},
        {K::number, {}, 3},
        {K::number, {}, -0.0},
        {K::number, {}, 0.1},
        {K::number, {}, 1e21},
        {K::number, {}, -2.5},
        {K::number, {}, std::numeric_limits<double>::quiet_NaN()},
        {K::number, {}, std::numeric_limits<double>::infinity()},
        {K::null},
        {K::beginArray},
        {K::endArray},
        {K::endArray}},
       R"([false,3,0,0.1,1e+21,-2.5,null,null,null,[]])"},
      {"array left open", {{K::beginArray}, {K::null}}, std::nullopt},
      {"key in an array", {{K::beginArray}, {K::key, "a"}, {K::null}, {K::endArray}}, std::nullopt},
      {"array closed as an object", {{K::beginArray}, {K::end}}, std::nullopt},
      {"object closed as an array", {{K::begin}, {K::endArray}}, std::nullopt},
      {"value without a key in an object", {{K::begin}, {K::null}, {K::end}}, std::nullopt},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new writer for each case keeps the output or error of one sequence out of the next.
    Writer writer;
    // Misuse is not checked call by call: the remaining tokens are still replayed after a wrong
    // one, and the error must still be there at finish().
    for (const Token& token : c.tokens) {
      switch (token.kind) {
        case K::begin:
          writer.beginObject();
          break;
        case K::end:
          writer.endObject();
          break;
        case K::key:
          writer.key(token.text);
          break;
        case K::string:
          writer.string(token.text);
          break;
        case K::beginArray:
          writer.beginArray();
          break;
        case K::endArray:
          writer.endArray();
          break;
        case K::boolean:
          writer.boolean(token.value != 0);
          break;
        case K::number:
          writer.number(token.value);
          break;
        case K::null:
          writer.null();
          break;
      }
    }
    const auto result = writer.finish();
    if (c.expected) {
      // The message is evaluated only when the assertion fails, so the error is dereferenced just
      // when there is one.
      ASSERT_TRUE(result.ok()) << result.error->text();
      EXPECT_EQ(result.value, *c.expected);
    } else {
      // Has to be an assertion: it leaves the test if the writer succeeded, before the next line
      // dereferences the error.
      ASSERT_FALSE(result.ok()) << result.value;
      // Requires some message without fixing its wording.
      EXPECT_FALSE(result.error->text().empty());
    }
  }
}

}  // namespace
