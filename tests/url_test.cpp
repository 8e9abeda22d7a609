#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/url/url_parts.h"

// Expected URLs are written with designated initializers that name only the parts they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform::url {
namespace {

// The host a lookup passes to the script: empty when the text does not parse.
std::string hostOf(std::string_view text) {
  const Outcome<Url> parsed = parse(text);
  return parsed.ok() ? hostname(parsed.value) : std::string();
}

struct TextCase {
  std::string input;
  std::string expected;
};

// Texts that parse, with their written-back form.
const std::vector<TextCase> kWrittenBack = {
    // The proxy texts a lookup builds come back unchanged.
    {"http://10.0.0.1:3128", "http://10.0.0.1:3128"},
    {"socks5://10.0.0.2:1080", "socks5://10.0.0.2:1080"},
    {"http://[::1]:8080", "http://[::1]:8080"},
    {"http://Proxy:3128", "http://Proxy:3128"},
    {"http://10.0.0.1:", "http://10.0.0.1:"},
    {"http://:1", "http://:1"},
    {"http://h:8080:9090", "http://h:8080:9090"},
    // The scheme is lower-cased; "//" needs a host, a path or user information.
    {"HTTP://h", "http://h"},
    {"a+b.c-d://h", "a+b.c-d://h"},
    {"http://?x", "http:?x"},
    {"http://", "http:"},
    {"http:/x", "http:///x"},
    {"http:///x", "http:///x"},
    {"", ""},
    {"*", "*"},
    {"//example.com/x", "//example.com/x"},
    {"///x", "///x"},
    {"/a:b", "/a:b"},
    {"a/b:c", "a/b:c"},
    // A scheme followed by a rootless path keeps it as it is, query and fragment apart.
    {"mailto:a@b", "mailto:a@b"},
    {"example.com:8080", "example.com:8080"},
    {"http:x y", "http:x y"},
    {"mailto:a@b?q#f g", "mailto:a@b?q#f%20g"},
    // User information is decoded and re-encoded.
    {"http://u:p%40ss@h/", "http://u:p%40ss@h/"},
    {"http://u%3Ax:y:z@h", "http://u%3Ax:y%3Az@h"},
    {"http://u:@h", "http://u:@h"},
    {"http://@h", "http://@h"},
    {"http://a@b@h", "http://a%40b@h"},
    {"http://!$&'()*+,;=-._~@h", "http://%21$&%27%28%29%2A+,;=-._~@h"},
    // The host keeps its case and its characters; '%' and bytes outside ASCII are escaped.
    {"http://EXAMPLE.com", "http://EXAMPLE.com"},
    {"http://\xc3\xa9/", "http://%C3%A9/"},
    {"http://%c3%a9/", "http://%C3%A9/"},
    // A zone may hold bytes outside ASCII raw or escaped; both come back escaped.
    {"http://[fe80::1%25%C3%A9]/", "http://[fe80::1%25%C3%A9]/"},
    {"http://[fe80::1%25\xc3\xa9]/", "http://[fe80::1%25%C3%A9]/"},
    {"http://a%25b", "http://a%25b"},
    {"http://h!$&'()*+,;=<>\"", "http://h!$&'()*+,;=<>\""},
    {"http://[fe80::1%25en0]:8080/", "http://[fe80::1%25en0]:8080/"},
    {"http://[fe80::1%25%65n0]/", "http://[fe80::1%25en0]/"},
    {"http://[fe80::1%25en%200]/", "http://[fe80::1%25en%200]/"},
    // The path as written while it is validly encoded and reads the same, else re-encoded.
    {"http://h/a%2Fb", "http://h/a%2Fb"},
    {"http://h/%7e", "http://h/%7e"},
    {"http://h/a'b[c]!", "http://h/a'b[c]!"},
    {"http://h/a b", "http://h/a%20b"},
    {"http://h/\xc3\xa9", "http://h/%C3%A9"},
    {"http://h/a%20b c", "http://h/a%20b%20c"},
    {"http://h/a\"b", "http://h/a%22b"},
    // The query exactly as written.
    {"http://h?", "http://h?"},
    {"http://h/p?a=1&b=%zz", "http://h/p?a=1&b=%zz"},
    {"http://h/p?a?b?", "http://h/p?a?b?"},
    {"http://h/p??", "http://h/p??"},
    // The fragment decoded and re-encoded; an empty one is dropped.
    {"http://h#a b", "http://h#a%20b"},
    {"http://h#%41/?@!()*[", "http://h#A/?@!()*%5B"},
    {"http://h#", "http://h"},
    {"http://h#a\x01#", "http://h#a%01%23"},
    {"HTTP://User:Pass@Host:80/P?Q#F", "http://User:Pass@Host:80/P?Q#F"},
};

TEST(UrlTest, WritesBackParsedText) {
  for (const TextCase& c : kWrittenBack) {
    const Outcome<Url> parsed = parse(c.input);
    ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error->text();
    EXPECT_EQ(toString(parsed.value), c.expected) << c.input;
  }
}

TEST(UrlTest, WrittenBackTextParsesToTheSameText) {
  for (const TextCase& c : kWrittenBack) {
    const Outcome<Url> again = parse(c.expected);
    ASSERT_TRUE(again.ok()) << c.expected << ": " << again.error->text();
    EXPECT_EQ(toString(again.value), c.expected);
  }
}

TEST(UrlTest, SplitsTextIntoParts) {
  struct Case {
    std::string input;
    Url expected;
  };
  const std::vector<Case> cases = {
      {"", Url{}},
      {"*", Url{.path = "*"}},
      {"HTTP://u:p@Host:80/a%2Fb?q=1#f%20g", Url{.scheme = "http",
                                                 .user = Userinfo{"u", "p", true},
                                                 .host = "Host:80",
                                                 .path = "/a/b",
                                                 .rawPath = "/a%2Fb",
                                                 .rawQuery = "q=1",
                                                 .fragment = "f g"}},
      {"http://u@h", Url{.scheme = "http", .user = Userinfo{"u", "", false}, .host = "h"}},
      {"http://u:@h", Url{.scheme = "http", .user = Userinfo{"u", "", true}, .host = "h"}},
      {"http://a%3Ab:c:d@h",
       Url{.scheme = "http", .user = Userinfo{"a:b", "c:d", true}, .host = "h"}},
      {"mailto:a@b?x#y",
       Url{.scheme = "mailto", .opaque = "a@b", .rawQuery = "x", .fragment = "y"}},
      {"example.com:8080", Url{.scheme = "example.com", .opaque = "8080"}},
      {"example.com", Url{.path = "example.com"}},
      {"http://h?", Url{.scheme = "http", .host = "h", .forceQuery = true}},
      {"http://h/p?", Url{.scheme = "http", .host = "h", .path = "/p", .forceQuery = true}},
      {"http://h/p?a?", Url{.scheme = "http", .host = "h", .path = "/p", .rawQuery = "a?"}},
      {"http:/x", Url{.scheme = "http", .path = "/x"}},
      {"///x", Url{.path = "///x"}},
      {"//h", Url{.host = "h"}},
      {"http://[fe80::1%25en0]:8080", Url{.scheme = "http", .host = "[fe80::1%en0]:8080"}},
      {"http://[fe80::1%25e%2Dn]", Url{.scheme = "http", .host = "[fe80::1%e-n]"}},
      {"http://h/a b", Url{.scheme = "http", .host = "h", .path = "/a b", .rawPath = "/a b"}},
      {"http://h/a%20b", Url{.scheme = "http", .host = "h", .path = "/a b"}},
      {"http://h#%23", Url{.scheme = "http", .host = "h", .fragment = "#"}},
  };
  for (const Case& c : cases) {
    const Outcome<Url> parsed = parse(c.input);
    ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error->text();
    EXPECT_EQ(parsed.value, c.expected) << c.input;
  }
}

TEST(UrlTest, ReportsFirstFaultWithExactText) {
  const std::vector<TextCase> cases = {
      // Control characters, before the first '#' only.
      {"http://a\x01"
       "b",
       R"(parse "http://a\x01b": net/url: invalid control character in URL)"},
      {"http://h/\x7f", R"(parse "http://h/\u007f": net/url: invalid control character in URL)"},
      {"http://h\n:abc", R"(parse "http://h\n:abc": net/url: invalid control character in URL)"},
      {"http://h\x01#%zz", R"(parse "http://h\x01": net/url: invalid control character in URL)"},
      // The scheme, then a relative reference whose first segment holds ':'.
      {":foo", "parse \":foo\": missing protocol scheme"},
      {" http://x", "parse \" http://x\": first path segment in URL cannot contain colon"},
      {"1http://x", "parse \"1http://x\": first path segment in URL cannot contain colon"},
      {"a_b:c/d", "parse \"a_b:c/d\": first path segment in URL cannot contain colon"},
      // The port.
      {"http://10.0.0.1:abc", R"(parse "http://10.0.0.1:abc": invalid port ":abc" after host)"},
      {"http://10.0.0.1:3128,DIRECT",
       R"(parse "http://10.0.0.1:3128,DIRECT": invalid port ":3128,DIRECT" after host)"},
      {"http://h:port/x", R"(parse "http://h:port/x": invalid port ":port" after host)"},
      {"http://h:1:x", R"(parse "http://h:1:x": invalid port ":x" after host)"},
      {"http://h x:abc", R"(parse "http://h x:abc": invalid port ":abc" after host)"},
      {"http://h\"x:a\\", R"(parse "http://h\"x:a\\": invalid port ":a\\" after host)"},
      {"http://h\xff:\xfe", R"(parse "http://h\xff:\xfe": invalid port ":\xfe" after host)"},
      {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
      {"http://[::1]x", R"(parse "http://[::1]x": invalid port "x" after host)"},
      {"http://[::1]:8a", R"(parse "http://[::1]:8a": invalid port ":8a" after host)"},
      {"http://[::1%zz]", R"(parse "http://[::1%zz]": invalid URL escape "%zz")"},
      {"http://[fe80::1%25en0]%zz",
       R"(parse "http://[fe80::1%25en0]%zz": invalid port "%zz" after host)"},
      // Escapes and characters of the host, the first fault in the text winning.
      {"http://h x/", R"(parse "http://h x/": invalid character " " in host name)"},
      {"http://h{x}", R"(parse "http://h{x}": invalid character "{" in host name)"},
      {"http://h%", R"(parse "http://h%": invalid URL escape "%")"},
      {"http://h%2", R"(parse "http://h%2": invalid URL escape "%2")"},
      {"http://h%2/", R"(parse "http://h%2/": invalid URL escape "%2")"},
      {"http://h%zzz", R"(parse "http://h%zzz": invalid URL escape "%zz")"},
      {"http://h%41", R"(parse "http://h%41": invalid URL escape "%41")"},
      {"http://h%7F", R"(parse "http://h%7F": invalid URL escape "%7F")"},
      {"http://h%zz x", R"(parse "http://h%zz x": invalid URL escape "%zz")"},
      {"http://h x%zz", R"(parse "http://h x%zz": invalid character " " in host name)"},
      {"http://h x#frag", R"(parse "http://h x": invalid character " " in host name)"},
      {"http://[fe80::%41%25en0]/",
       R"(parse "http://[fe80::%41%25en0]/": invalid URL escape "%41")"},
      {"http://[fe80::1%25en%2F]/",
       R"(parse "http://[fe80::1%25en%2F]/": invalid URL escape "%2F")"},
      {"http://[fe80::1%25e n]/",
       R"(parse "http://[fe80::1%25e n]/": invalid character " " in host name)"},
      // User information, after the host.
      {"http://a b@h x", R"(parse "http://a b@h x": invalid character " " in host name)"},
      {"http://a b@h/", "parse \"http://a b@h/\": net/url: invalid userinfo"},
      {"http://\xc3\xa9@h/", "parse \"http://\xc3\xa9@h/\": net/url: invalid userinfo"},
      {"http://a%zz@h/", R"(parse "http://a%zz@h/": invalid URL escape "%zz")"},
      {"http://a:b%4@h/", R"(parse "http://a:b%4@h/": invalid URL escape "%4")"},
      {"http://a%zy@h/%zz", R"(parse "http://a%zy@h/%zz": invalid URL escape "%zy")"},
      // The path, then the fragment (whose faults quote the whole text).
      {"http://h/%zz#%zy", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/%", R"(parse "http://h/%": invalid URL escape "%")"},
      {"/a%g0", R"(parse "/a%g0": invalid URL escape "%g0")"},
      {"mailto:x#%", R"(parse "mailto:x#%": invalid URL escape "%")"},
      {"http://h/#%zy", R"(parse "http://h/#%zy": invalid URL escape "%zy")"},
      {"http://h/#a#%1", R"(parse "http://h/#a#%1": invalid URL escape "%1")"},
  };
  for (const TextCase& c : cases) {
    const Outcome<Url> parsed = parse(c.input);
    ASSERT_FALSE(parsed.ok()) << c.input;
    EXPECT_EQ(parsed.error->text(), c.expected) << c.input;
    EXPECT_EQ(parsed.value, Url{}) << c.input;
  }
}

TEST(UrlTest, HostnameDropsPortAndBrackets) {
  const std::vector<TextCase> cases = {
      {"https://www.example.com:8443/x", "www.example.com"},
      {"http://EXAMPLE.com", "EXAMPLE.com"},
      {"//example.com/x", "example.com"},
      {"http://[::1]:80/", "::1"},
      {"http://[::1]", "::1"},
      {"http://[::1]:", "::1"},
      {"http://[fe80::1%25en0]/", "fe80::1%en0"},
      {"http://user@10.0.0.5:1/", "10.0.0.5"},
      {"http://u:p@h:1@x:2/", "x"},
      {"http://h:8080:9090", "h:8080"},
      {"http://h:", "h"},
      {"http://h?q", "h"},
      {"http://h#f", "h"},
      {"http://%C3%A9:1", "\xc3\xa9"},
      {"http://:1", ""},
      {"example.com", ""},
      {"example.com:8080", ""},
      {"mailto:a@b", ""},
      {"", ""},
      {"http://h:port", ""},
      {" http://x", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(hostOf(c.input), c.expected) << c.input;
  }
}

// Texts made of the pieces that parsing tells apart, every sequence of up to
// three: schemes and their ends, escapes good and bad, brackets, ports, user
// information, the query and the fragment, control bytes and bytes outside
// ASCII.
std::vector<std::string> pieceTexts() {
  const std::vector<std::string> pieces = {
      "http://", "HTTP:", "x+y:",    "//",  "///",  "/",      "h",        "Host.example",
      ":",       ":80",   ":8a",     "@",   "u:p@", "[",      "]",        "[::1]",
      "%",       "%25",   "%2",      "%41", "%zz",  "%c3%a9", "?",        "?q=1",
      "#",       "#f%20", "#%zz",    " ",   "\x01", "\x7f",   "\xc3\xa9", "\xff",
      "*",       "a:b",   "mailto:", "1",   "{",    "\"",     "<",        "!$&'()",
      ";",       ",",     "=",       "~",   "-",    ".",      "u%zz@",    "u:p%4@",
      "h/%zz",   "h?%zz"};
  std::vector<std::string> texts = {""};
  for (std::size_t length = 0, start = 0; length < 3; ++length) {
    const std::size_t end = texts.size();
    for (std::size_t i = start; i < end; ++i) {
      for (const std::string& piece : pieces) {
        texts.push_back(texts[i] + piece);
      }
    }
    start = end;
  }
  return texts;
}

// The host a question passes, found without parsing, is the one parsing gives.
TEST(UrlTest, HostnameOfIsTheHostOfTheParsedText) {
  std::vector<std::string> texts = pieceTexts();
  for (const TextCase& c : kWrittenBack) {
    texts.push_back(c.input);
  }
  for (const std::string& text : texts) {
    std::string decoded;
    ASSERT_EQ(hostnameOf(text, decoded), hostOf(text)) << text;
  }
}

// Control bytes are looked for many bytes at a time: each is found wherever
// it stands before the fragment, in texts of every length around the groups.
TEST(UrlTest, ControlBytesRefusedWhereverTheyStand) {
  const unsigned char bytes[] = {0x00, 0x01, 0x1F, 0x7F, 0x20, 0x7E, 0x80, 0xFF};
  for (const unsigned char b : bytes) {
    const bool control = b < 0x20 || b == 0x7F;
    for (std::size_t size = 1; size <= 40; ++size) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string text = "http://h/" + std::string(size, 'a');
        text[9 + at] = static_cast<char>(b);
        std::string decoded;
        ASSERT_EQ(parse(text).error.has_value(), control) << int{b} << " at " << at;
        ASSERT_EQ(hostnameOf(text, decoded), control ? "" : "h") << int{b} << " at " << at;
      }
    }
  }
}

// What is read directly ("scheme://host" alone) reads as the general path
// reads it: the same text with an empty fragment takes that path.
TEST(UrlTest, SchemeAndHostAloneParseAsAnyText) {
  for (const std::string& text : pieceTexts()) {
    if (text.find('#') != std::string::npos) {
      continue;
    }
    const Outcome<Url> direct = parse(text);
    const Outcome<Url> general = parse(text + "#");
    ASSERT_EQ(direct.value, general.value) << text;
    ASSERT_EQ(direct.error.has_value(), general.error.has_value()) << text;
    if (direct.error) {
      ASSERT_EQ(direct.error->text(), general.error->text()) << text;
    }
  }
}

// A plain host is what "scheme://" and it parse to, as it stands.
TEST(UrlTest, PlainHostsParseAsTheyStand) {
  std::size_t plain = 0;
  for (const std::string& host : pieceTexts()) {
    if (!isPlainHost(host)) {
      continue;
    }
    ++plain;
    const Outcome<Url> parsed = parse("socks5://" + host);
    ASSERT_TRUE(parsed.ok()) << host;
    ASSERT_EQ(parsed.value, (Url{.scheme = "socks5", .host = host})) << host;
  }
  EXPECT_GT(plain, 1000U);
  EXPECT_TRUE(isPlainHost("proxy.example:3128"));
  EXPECT_TRUE(isPlainHost("[::1]:8080"));
  EXPECT_TRUE(isPlainHost("\xc3\xa9"));
  EXPECT_TRUE(isPlainHost(""));
  EXPECT_FALSE(isPlainHost("h:port"));
  EXPECT_FALSE(isPlainHost("[::1"));
  EXPECT_FALSE(isPlainHost("h%41"));
  EXPECT_FALSE(isPlainHost("h/"));
  EXPECT_FALSE(isPlainHost("u@h"));
}

TEST(UrlTest, WritesUrlsBuiltInCode) {
  struct Case {
    Url url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Without a scheme or authority, a first segment with ':' is marked as a path.
      {Url{.path = "a:b/c"}, "./a:b/c"},
      {Url{.path = "a/b:c"}, "a/b:c"},
      // Nor may a path there begin with "//", which would read as an authority.
      {Url{.path = "//*\x87"}, "/.//%2A%87"},
      {Url{.path = "//"}, "/.//"},
      {Url{.path = "///a"}, "///a"},
      {Url{.scheme = "x", .path = "//a"}, "x:////a"},
      // A rootless path after a host gets its '/'.
      {Url{.host = "h", .path = "x"}, "//h/x"},
      {Url{.path = "*"}, "*"},
      {Url{.path = "a?b#c"}, "a%3Fb%23c"},
      {Url{.scheme = "http", .user = Userinfo{"a b", "p@ss:/", true}, .host = "h"},
       "http://a%20b:p%40ss%3A%2F@h"},
      {Url{.scheme = "http", .host = "h", .path = "/a b", .rawPath = "/a%2"}, "http://h/a%20b"},
      {Url{.scheme = "http", .host = "h", .path = "/a b", .rawPath = "/x"}, "http://h/a%20b"},
      {Url{.scheme = "http", .host = "h/@?#"}, "http://h%2F%40%3F%23"},
      {Url{.scheme = "http", .opaque = "x", .host = "h", .path = "/p"}, "http:x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toString(c.url), c.expected) << c.expected;
  }
}

TEST(UrlTest, RedactedTextHidesAnyPassword) {
  const std::vector<TextCase> cases = {
      {"http://u:secret@h/p?q#f", "http://u:***@h/p?q#f"},
      {"http://u:@h", "http://u:***@h"},
      {"http://:x@h", "http://:***@h"},
      {"http://u%20v:x@h", "http://u%20v:***@h"},
      {"http://u@h", "http://u@h"},
      {"http://h:1", "http://h:1"},
      {"httpfoo.pac", "httpfoo.pac"},
  };
  for (const TextCase& c : cases) {
    const Outcome<Url> parsed = parse(c.input);
    ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error->text();
    EXPECT_EQ(toRedactedString(parsed.value), c.expected) << c.input;
  }
}

TEST(UrlTest, QuotesAsStringLiteral) {
  const std::vector<TextCase> cases = {
      {"", "\"\""},
      {" ~az09", "\" ~az09\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"\x7f", R"("\u007f")"},
      // Printable characters outside ASCII, U+FFFD written in full included.
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\""},
      // Bytes that do not begin valid UTF-8, one escape each.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc3(", R"("\xc3(")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // Valid characters that are not printable.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(quote(c.input), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace platform::url
