#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <string>

namespace text = platform::text;

namespace {

TEST(DecodeUtf8, ValidAndInvalidSequences) {
  struct Case {
    std::string input;
    char32_t codePoint;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x80\xA8", 0x2028, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\x80", text::kReplacementCharacter, 1, false},              // lone continuation
      {"\xC0\xAF", text::kReplacementCharacter, 1, false},          // overlong '/'
      {"\xE0\x80\xAF", text::kReplacementCharacter, 1, false},      // overlong, 3 bytes
      {"\xED\xA0\x80", text::kReplacementCharacter, 1, false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", text::kReplacementCharacter, 1, false},  // above U+10FFFF
      {"\xE2\x82", text::kReplacementCharacter, 1, false},          // cut off
      {"\xE2\x82x", text::kReplacementCharacter, 1, false},         // broken continuation
      {"\xFF", text::kReplacementCharacter, 1, false},
  };
  for (const Case& c : cases) {
    const text::Decoded d = text::decodeUtf8(c.input, 0);
    EXPECT_EQ(d.codePoint, c.codePoint) << c.input;
    EXPECT_EQ(d.length, c.length) << c.input;
    EXPECT_EQ(d.valid, c.valid) << c.input;
  }
}

TEST(AppendUtf8, EncodesAndReplacesSurrogates) {
  std::string out;
  text::appendUtf8(out, U'a');
  text::appendUtf8(out, 0xE9);
  text::appendUtf8(out, 0x20AC);
  text::appendUtf8(out, 0x1F600);
  text::appendUtf8(out, 0xD800);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(TrimSpace, RemovesExactlyTheWhiteSpaceSet) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {" \t\n\v\f\rDIRECT \t\n\v\f\r", "DIRECT"},
      {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},                      // U+0085, U+00A0, U+1680
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+2000, U+200A, U+2028/9
      {"\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80", "x"},              // U+202F, U+205F, U+3000
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // U+FEFF is not space
      {"\x1C\x1D x \x1E\x1F", "\x1C\x1D x \x1E\x1F"},              // U+001C..U+001F are not
      {" \xA0 ", "\xA0"},                                          // an invalid byte stays
      {"x \xC2", "x \xC2"},                                        // a cut-off sequence stays
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::trimSpace(c.input), c.expected) << c.input;
  }
}

TEST(ToUpper, SimpleMappingCharacterByCharacter) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"direct", "DIRECT"},
      {"d\xC4\xB1rect", "DIRECT"},  // dotless i
      {"\xC5\xBFocks", "SOCKS"},    // long s
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
      {std::string("a\xFF") + "b", std::string("A\xFF") + "B"},  // invalid bytes copied unchanged
      {"10.0.0.1:3128", "10.0.0.1:3128"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::toUpper(c.input), c.expected) << c.input;
  }
}

TEST(IsPrint, LettersAndSymbolsButNotSpacesOrFormatCharacters) {
  EXPECT_TRUE(text::isPrint(U' '));
  EXPECT_TRUE(text::isPrint(U'a'));
  EXPECT_TRUE(text::isPrint(0xE9));
  EXPECT_TRUE(text::isPrint(0x1F600));
  EXPECT_FALSE(text::isPrint(0x7F));
  EXPECT_FALSE(text::isPrint(0x85));
  EXPECT_FALSE(text::isPrint(0xA0));
  EXPECT_FALSE(text::isPrint(0x200B));
  EXPECT_FALSE(text::isPrint(0x2028));
  EXPECT_FALSE(text::isPrint(0xFEFF));
  EXPECT_FALSE(text::isPrint(0xE000));
}

}  // namespace
