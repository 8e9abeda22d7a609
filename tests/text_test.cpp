#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <limits>
#include <optional>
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

TEST(AppendUtf8, SurrogatesAndValuesAboveTheLastCodePoint) {
  struct Case {
    char32_t codePoint;
    std::string replaced;  // Surrogates::replace, the default
    std::string encoded;   // Surrogates::encode
  };
  const Case cases[] = {
      {0xD800, "\xEF\xBF\xBD", "\xED\xA0\x80"},
      {0xDBFF, "\xEF\xBF\xBD", "\xED\xAF\xBF"},
      {0xDFFF, "\xEF\xBF\xBD", "\xED\xBF\xBF"},
      {0xD7FF, "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string replaced;
    text::appendUtf8(replaced, c.codePoint);
    EXPECT_EQ(replaced, c.replaced) << std::hex << static_cast<unsigned>(c.codePoint);
    std::string encoded;
    text::appendUtf8(encoded, c.codePoint, text::Surrogates::encode);
    EXPECT_EQ(encoded, c.encoded) << std::hex << static_cast<unsigned>(c.codePoint);
  }
}

TEST(GeneralCategory, OfCharactersAcrossThePlanes) {
  struct Case {
    char32_t codePoint;
    text::GeneralCategory category;
  };
  using C = text::GeneralCategory;
  const Case cases[] = {
      {U'A', C::Lu},       {U'a', C::Ll},   {0x01C5, C::Lt},  {0x02B0, C::Lm},   {0x05D0, C::Lo},
      {0x0300, C::Mn},     {0x0903, C::Mc}, {0x20DD, C::Me},  {U'7', C::Nd},     {0x0660, C::Nd},
      {0x2160, C::Nl},     {0x00B2, C::No}, {U'_', C::Pc},    {U'-', C::Pd},     {U'(', C::Ps},
      {U')', C::Pe},       {0x00AB, C::Pi}, {0x00BB, C::Pf},  {U'!', C::Po},     {U'+', C::Sm},
      {U'$', C::Sc},       {U'^', C::Sk},   {0x00A9, C::So},  {U' ', C::Zs},     {0x3000, C::Zs},
      {0x2028, C::Zl},     {0x2029, C::Zp}, {U'\t', C::Cc},   {0xFEFF, C::Cf},   {0xD800, C::Cs},
      {0xE000, C::Co},     {0x0378, C::Cn}, {0x1F600, C::So}, {0x10FFFF, C::Cn}, {0x110000, C::Cn},
      {0xFFFFFFFF, C::Cn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::generalCategory(c.codePoint), c.category)
        << std::hex << static_cast<unsigned>(c.codePoint);
  }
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

TEST(TrimAsciiSpace, RemovesOnlyTheAsciiWhiteSpace) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {" \t\n\v\f\ra.example \t\n\v\f\r", "a.example"},
      {"a b", "a b"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // U+00A0 is not ASCII
      {"\xE3\x80\x80x", "\xE3\x80\x80x"},          // nor is U+3000
      {"\x1Cx\x1F", "\x1Cx\x1F"},
      {"\xA0 ", "\xA0"},
      {"  ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::trimAsciiSpace(c.input), c.expected) << c.input;
  }
}

TEST(ToLowerAscii, LowersOnlyAsciiLetters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"A.Example:8080", "a.example:8080"},
      {"AZaz@[`{", "azaz@[`{"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // É stays
      {std::string("X\0Y", 3), std::string("x\0y", 3)},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::toLowerAscii(c.input), c.expected) << c.input;
  }
}

TEST(EqualsIgnoringAsciiCase, OnlyAsciiLettersFoldTheirCase) {
  EXPECT_TRUE(text::equalsIgnoringAsciiCase("Cache-Control", "cache-CONTROL"));
  EXPECT_TRUE(text::equalsIgnoringAsciiCase("", ""));
  EXPECT_FALSE(text::equalsIgnoringAsciiCase("etag", "etags"));
  EXPECT_FALSE(text::equalsIgnoringAsciiCase("@", "`"));  // next to the letters, not letters
  EXPECT_FALSE(text::equalsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));  // É and é stay apart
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

TEST(UpperIs, AgreesWithToUpper) {
  const std::string keywords[] = {"DIRECT", "PROXY", "SOCKS", "", "I", "S", "K"};
  const std::string inputs[] = {"direct",        "DIRECT", "Direct",
                                "d\xC4\xB1rect",  // dotless i
                                "\xC5\xBFocks",   // long s
                                "\xE2\x84\xAA",   // the Kelvin sign is its own capital
                                "directs",       "direc",  "",       "d\xFFrect",
                                "d\xC4rect",  // a cut-off sequence
                                "DIRECT\xC4",    "proxy",  "s"};
  for (const std::string& input : inputs) {
    for (const std::string& keyword : keywords) {
      EXPECT_EQ(text::upperIs(input, keyword), text::toUpper(input) == keyword)
          << input << " / " << keyword;
    }
  }
  // Every character: the ASCII letter it maps to, when it maps to one.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      continue;
    }
    std::string one;
    text::appendUtf8(one, c);
    const std::string upper = text::toUpper(one);
    const std::string ascii =
        upper.size() == 1 && static_cast<unsigned char>(upper[0]) < 0x80 ? upper : std::string("A");
    ASSERT_EQ(text::upperIs(one, ascii), upper == ascii) << static_cast<std::uint32_t>(c);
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

TEST(HexDigits, TestAndValue) {
  const std::string digits = "0123456789abcdefABCDEF";
  const unsigned values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                             11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    EXPECT_TRUE(text::isHexDigit(digits[i])) << digits[i];
    EXPECT_EQ(text::hexDigitValue(digits[i]), values[i]) << digits[i];
    EXPECT_EQ(text::isDecimalDigit(digits[i]), i < 10) << digits[i];
  }
  for (const char c : std::string("/:@`gG \xFF\0", 9)) {
    EXPECT_FALSE(text::isHexDigit(c)) << static_cast<int>(c);
    EXPECT_FALSE(text::isDecimalDigit(c)) << static_cast<int>(c);
  }
}

TEST(DurationText, MillisecondsBelowASecondElseSecondsWithoutTrailingZeros) {
  struct Case {
    long long milliseconds;
    std::string expected;
  };
  const Case cases[] = {
      {0, "0ms"},       {1, "1ms"},       {200, "200ms"},     {999, "999ms"},  {1000, "1s"},
      {1001, "1.001s"}, {1050, "1.05s"},  {1500, "1.5s"},     {1250, "1.25s"}, {30000, "30s"},
      {60000, "60s"},   {90100, "90.1s"}, {3600000, "3600s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::durationText(std::chrono::milliseconds(c.milliseconds)), c.expected)
        << c.milliseconds;
  }
}

TEST(ByteCountText, MebibytesElseKibibytesElseBytes) {
  struct Case {
    std::size_t bytes;
    std::string expected;
  };
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * kKiB;
  const Case cases[] = {
      {0, "0 bytes"},
      {1, "1 bytes"},
      {10, "10 bytes"},
      {1000, "1000 bytes"},
      {kKiB, "1 KiB"},
      {64 * kKiB, "64 KiB"},
      {kMiB + kKiB, "1025 KiB"},
      {kMiB + 1, "1048577 bytes"},
      {kMiB, "1 MiB"},
      {256 * kMiB, "256 MiB"},
      {4096 * kMiB, "4096 MiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::byteCountText(c.bytes), c.expected) << c.bytes;
  }
}

TEST(ParseDuration, FormsAndRefusals) {
  using std::chrono::nanoseconds;
  struct Case {
    const char* text;
    std::optional<std::int64_t> ns;
  };
  const Case cases[] = {
      {"30s", 30'000'000'000},
      {"500ms", 500'000'000},
      {"2m", 120'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"2h45m", 9'900'000'000'000},
      {"1m30.5s", 90'500'000'000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"10us", 10'000},
      {"10\xC2\xB5s", 10'000},
      {"7ns", 7},
      {"0", 0},
      {"-1s", -1'000'000'000},
      {"+2s", 2'000'000'000},
      {"", std::nullopt},
      {"s", std::nullopt},
      {"30", std::nullopt},
      {"30x", std::nullopt},
      {"1.5.5s", std::nullopt},
      {".s", std::nullopt},
      {"-", std::nullopt},
      {" 30s", std::nullopt},
      {"30s ", std::nullopt},
      {"9999999999999h", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = text::parseDuration(c.text);
    ASSERT_EQ(parsed.has_value(), c.ns.has_value());
    if (c.ns) {
      EXPECT_EQ(parsed->count(), *c.ns);
    }
  }
}

// A text written as a duration but too large for the count is told apart
// from one that is no duration at all; the largest itself still reads.
TEST(ParseDuration, TooLargeIsToldApartFromMalformed) {
  struct Case {
    const char* text;
    bool parses;
    bool tooLarge;
  };
  const Case cases[] = {
      {"2562047h47m16.854775807s", true, false},
      {"-2562047h47m16.854775807s", true, false},
      {"2562047h47m16.854775808s", false, true},
      {"2562048h", false, true},
      {"99999999999h", false, true},
      {"-99999999999h", false, true},
      {"99999999999999999999999999s", false, true},
      {"2562047h2562047h", false, true},
      {"1s9223372036854775807ns", false, true},
      {"99999999999hx", false, false},
      {"99999999999", false, false},
      {"99999999999h 1s", false, false},
      {"30s", true, false},
      {"banana", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::parseDuration(c.text).has_value(), c.parses);
    EXPECT_EQ(text::durationTooLarge(c.text), c.tooLarge);
  }
  EXPECT_EQ(text::parseDuration(text::kLargestDuration)->count(),
            std::numeric_limits<std::int64_t>::max());
}

TEST(ParseRfc3339, FormsAndRefusals) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-16T09:30:00Z", 1797413400},
      {"2026-12-16T09:30:00+01:00", 1797409800},
      {"2026-12-16T09:30:00-05:30", 1797433200},
      {"2026-12-16t09:30:00.999z", 1797413400},
      {"2024-02-29T12:00:00Z", 1709208000},
      {"1969-12-31T23:59:59Z", -1},
      {"2026-12-16T09:30:00", std::nullopt},
      {"2026-12-16 09:30:00Z", std::nullopt},
      {"2023-02-29T12:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-16T24:00:00Z", std::nullopt},
      {"2026-12-16T09:30:00.Z", std::nullopt},
      {"2026-12-16T09:30:00+0100", std::nullopt},
      {"2026-12-16T09:30:00Z ", std::nullopt},
      {"26-12-16T09:30:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::parseRfc3339(c.text), c.seconds);
  }
}

TEST(IdnaToAscii, MapsThenWritesPunycode) {
  struct Case {
    std::string host;
    std::optional<std::string> ascii;
  };
  const Case cases[] = {
      {"www.example.com", "www.example.com"},
      {"WWW.Example.COM", "www.example.com"},
      // Two of the samples of the Punycode standard (RFC 3492, 7.1).
      {"\xd9\x84\xd9\x8a\xd9\x87\xd9\x85\xd8\xa7\xd8\xa8\xd8\xaa\xd9\x83\xd9\x84\xd9\x85"
       "\xd9\x88\xd8\xb4\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\xd8\x9f",
       "xn--egbpdaj6bu4bxfgehfvwxn"},
      {"\xe4\xbb\x96\xe4\xbb\xac\xe4\xb8\xba\xe4\xbb\x80\xe4\xb9\x88\xe4\xb8\x8d\xe8\xaf"
       "\xb4\xe4\xb8\xad\xe6\x96\x87",
       "xn--ihqwcrb4cv8a8dqg056pqjye"},
      {"M\xc3\xbcnchen.DE", "xn--mnchen-3ya.de"},
      {"Stra\xc3\x9f"
       "e.example",
       "xn--strae-oqa.example"},  // the sharp s stays
      {"a\xef\xbd\xa1"
       "b",
       "a.b"},  // a halfwidth full stop
      {"bad\xc3", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::text::idnaToAscii(c.host), c.ascii) << c.host;
  }
}

}  // namespace
