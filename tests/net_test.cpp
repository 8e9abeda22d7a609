// Address literals (address.h) and what the machine says of names and
// routes (lookup.h), on loopback alone.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/address.h"
#include "platform/net/lookup.h"

namespace platform::net {
namespace {

using Bytes = std::array<std::uint8_t, 16>;

// --- IPv6 and the canonical form -------------------------------------------

TEST(NetTest, AddressLiteralsParseAndFormatCanonically) {
  struct Case {
    std::string text;
    std::optional<std::string> canonical;  // nothing: not a literal
  };
  const std::vector<Case> cases = {
      // IPv4 as inet_pton reads it.
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"256.1.1.1", std::nullopt},
      {"01.2.3.4", std::nullopt},  // a leading zero
      {"1.2.3.00", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"1.2.3.+4", std::nullopt},
      {"", std::nullopt},
      // IPv6: lower case, leading zeros dropped, the longest zero run as `::`.
      {"::", "::"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"0000::01", "::1"},
      // Ties go to the first run; a longer later run wins; one zero group stays.
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},  // `::` may stand for one group
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"fe80:0:0:0:0:0:0:0", "fe80::"},
      // An IPv4 tail; only the mapped form is written with one.
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::FFFF:0102:0304", "::ffff:1.2.3.4"},
      {"0:0:0:0:0:ffff:0:0", "::ffff:0.0.0.0"},
      {"::1.2.3.4", "::102:304"},
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      // Not IPv6 literals.
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7:8::", std::nullopt},  // `::` standing for no group
      {"1:2:3:4:5:6::1.2.3.4", std::nullopt},
      {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
      {"1::2::3", std::nullopt},
      {":1::2", std::nullopt},
      {"1::2:", std::nullopt},
      {":::", std::nullopt},
      {"1:::2", std::nullopt},
      {"12345::", std::nullopt},
      {"00000::1", std::nullopt},
      {"::g", std::nullopt},
      {"::1.2.3", std::nullopt},
      {"::01.2.3.4", std::nullopt},
      {"::256.1.1.1", std::nullopt},
      {"::1.2.3.4:5", std::nullopt},
      {"1.2.3.4::", std::nullopt},
      {"[::1]", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {":", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parseAddress(c.text);
    ASSERT_EQ(parsed.has_value(), c.canonical.has_value()) << c.text;
    if (!parsed) {
      continue;
    }
    EXPECT_EQ(formatAddress(*parsed), *c.canonical) << c.text;
    // The canonical text reads back as the same address.
    const auto again = parseAddress(*c.canonical);
    ASSERT_TRUE(again.has_value()) << c.text;
    EXPECT_EQ(again->v6, parsed->v6) << c.text;
    EXPECT_EQ(again->bytes, parsed->bytes) << c.text;
  }
}

TEST(NetTest, AddressLiteralBytes) {
  const auto v4 = parseAddress("192.168.0.1");
  ASSERT_TRUE(v4.has_value());
  EXPECT_FALSE(v4->v6);
  EXPECT_EQ(v4->bytes, (std::array<std::uint8_t, 16>{192, 168, 0, 1}));

  const auto mapped = parseAddress("::ffff:192.168.0.1");
  ASSERT_TRUE(mapped.has_value());
  EXPECT_TRUE(mapped->v6);
  EXPECT_EQ(mapped->bytes, (std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff,
                                                         192, 168, 0, 1}));

  const auto tail = parseAddress("1:2::3:4");
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->bytes,
            (std::array<std::uint8_t, 16>{0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4}));
}

TEST(NetTest, Ipv6CanonicalForm) {
  struct Case {
    std::string text;
    std::optional<std::string> dotted;  // Mapped::dotted; nothing: refused
    std::string hexadecimal;            // Mapped::hexadecimal
  };
  const std::vector<Case> cases = {
      // The longest run of zero groups is `::`; of equal runs, the first.
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1", "2001:0:0:1::1"},
      {"0:0:1:0:0:1:0:0", "::1:0:0:1:0:0", "::1:0:0:1:0:0"},
      // A single zero group is never `::`.
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"1:2:3:4:5:6:0:8", "1:2:3:4:5:6:0:8", "1:2:3:4:5:6:0:8"},
      // Upper case and leading zeros in, lower case and none out.
      {"2001:0DB8:00AB:000C::0001", "2001:db8:ab:c::1", "2001:db8:ab:c::1"},
      {"FE80::A", "fe80::a", "fe80::a"},
      // Mapped IPv4: dotted, or hexadecimal like any other address.
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1", "::ffff:c000:201"},
      {"::FFFF:C000:0201", "::ffff:192.0.2.1", "::ffff:c000:201"},
      {"0:0:0:0:0:ffff:7f00:1", "::ffff:127.0.0.1", "::ffff:7f00:1"},
      // Only the mapped prefix is written dotted: not the deprecated
      // IPv4-compatible form, nor a translation prefix.
      {"::192.0.2.1", "::c000:201", "::c000:201"},
      {"::ffff:0:192.0.2.1", "::ffff:0:c000:201", "::ffff:0:c000:201"},
      {"64:ff9b::192.0.2.1", "64:ff9b::c000:201", "64:ff9b::c000:201"},
      // Brackets and zones are the callers' to take off: refused here.
      {"[::1]", std::nullopt, ""},
      {"fe80::1%eth0", std::nullopt, ""},
      {"fe80::1%25eth0", std::nullopt, ""},
      // Other forms that are none.
      {"::ffff:1.2.3.04", std::nullopt, ""},
      {"1:2:3:4:5:6:7:8:9", std::nullopt, ""},
      {"1::2::3", std::nullopt, ""},
      {"1:2:3:4:5:6:7:8::", std::nullopt, ""},
      {"::12345", std::nullopt, ""},
      {"::ffff:1.2.3.4.5", std::nullopt, ""},
      {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const std::optional<Bytes> parsed = parseIpv6(c.text);
    ASSERT_EQ(parsed.has_value(), c.dotted.has_value()) << c.text;
    if (!parsed) {
      continue;
    }
    EXPECT_EQ(formatIpv6(*parsed), *c.dotted) << c.text;
    EXPECT_EQ(formatIpv6(*parsed, Mapped::hexadecimal), c.hexadecimal) << c.text;
    // Both forms read back as the same address.
    EXPECT_EQ(parseIpv6(*c.dotted), parsed) << c.text;
    EXPECT_EQ(parseIpv6(c.hexadecimal), parsed) << c.text;
  }
}

TEST(NetTest, Ipv6TailAsAUrlWritesIt) {
  struct Case {
    std::string text;
    std::optional<std::string> literal;  // Ipv4Tail::literal
    std::optional<std::string> url;      // Ipv4Tail::url
  };
  const std::vector<Case> cases = {
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", "::ffff:127.0.0.1"},
      // A URL's IPv4 parts may be octal or hexadecimal; a literal's not.
      {"::ffff:0177.0.0.1", std::nullopt, "::ffff:127.0.0.1"},
      {"::ffff:0x7f.0.0.1", std::nullopt, "::ffff:127.0.0.1"},
      // Four parts either way.
      {"::ffff:127.1", std::nullopt, std::nullopt},
      {"::ffff:127.0.0.256", std::nullopt, std::nullopt},
      {"::ffff:a.b.c.d", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto write = [](const std::optional<Bytes>& bytes) {
      return bytes ? std::optional<std::string>(formatIpv6(*bytes)) : std::nullopt;
    };
    EXPECT_EQ(write(parseIpv6(c.text, Ipv4Tail::literal)), c.literal) << c.text;
    EXPECT_EQ(write(parseIpv6(c.text, Ipv4Tail::url)), c.url) << c.text;
  }
}

// --- IPv4 ------------------------------------------------------------------

TEST(NetTest, DottedQuads) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> value;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", 0x0A000001},
      {"255.255.255.255", 0xFFFFFFFF},
      {"0.0.0.0", 0},
      // Leading zeros are allowed and read as decimal, not octal: 10.0.0.1.
      {"010.0.0.1", 0x0A000001},
      {"1.2.3.004", 0x01020304},
      {"0001.2.3.4", std::nullopt},  // four digits
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"-1.2.3.4", std::nullopt},
      {"::1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseIpv4(c.text, LeadingZeros::allowed), c.value) << c.text;
  }
}

TEST(NetTest, Ipv4LeadingZeros) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> allowed;
    std::optional<std::uint32_t> refused;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", 0x0A000001, 0x0A000001},       {"0.0.0.0", 0, 0},
      {"010.0.0.1", 0x0A000001, std::nullopt},  // decimal, never octal
      {"1.2.3.00", 0x01020300, std::nullopt},     {"1.2.3.255", 0x010203FF, 0x010203FF},
      {"1.2.3.0255", std::nullopt, std::nullopt},  // four digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseIpv4(c.text, LeadingZeros::allowed), c.allowed) << c.text;
    EXPECT_EQ(parseIpv4(c.text, LeadingZeros::refused), c.refused) << c.text;
  }
}

TEST(NetTest, UrlIpv4) {
  using Kind = UrlIpv4::Kind;
  struct Case {
    std::string host;
    Kind kind;
    std::uint32_t value;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", Kind::address, 0x7F000001},
      {"0x7f.0.0.1", Kind::address, 0x7F000001},
      {"0X7F.0.0.1", Kind::address, 0x7F000001},
      {"0177.0.0.1", Kind::address, 0x7F000001},
      {"127.1", Kind::address, 0x7F000001},       // the last part fills three bytes
      {"127.0.1", Kind::address, 0x7F000001},     // and here two
      {"2130706433", Kind::address, 0x7F000001},  // one part, all four
      {"0xffffffff", Kind::address, 0xFFFFFFFF},
      {"192.168.0.1.", Kind::address, 0xC0A80001},  // a final dot ignored
      {"0", Kind::address, 0},
      {"256.0.0.1", Kind::invalid, 0},     // a leading part past 255
      {"127.16777216", Kind::invalid, 0},  // the last past what it fills
      {"4294967296", Kind::invalid, 0},
      {"99999999999999999999", Kind::invalid, 0},
      {"08.0.0.1", Kind::invalid, 0},  // no octal digit 8
      {"a.1", Kind::invalid, 0},       // numbers last, something else before
      {"1.2.3.4.5", Kind::name, 0},    // five parts: a name
      {"www.example.com", Kind::name, 0},
      {"1.2.3.x", Kind::name, 0},
      {"0x", Kind::address, 0},  // 0x and no digit: zero
      {"", Kind::name, 0},
  };
  for (const Case& c : cases) {
    const UrlIpv4 read = parseUrlIpv4(c.host);
    EXPECT_EQ(read.kind, c.kind) << c.host;
    if (c.kind == Kind::address) {
      EXPECT_EQ(read.value, c.value) << c.host;
      EXPECT_EQ(formatIpv4(read.value), formatIpv4(c.value)) << c.host;
    }
  }
}

// --- Prefixes ----------------------------------------------------------------

TEST(NetTest, Prefixes) {
  struct Case {
    std::string address;
    std::string prefix;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", "10.1.2.3/32", true},
      {"10.1.2.4", "10.1.2.3/32", false},
      {"203.0.113.7", "0.0.0.0/0", true},
      {"192.168.1.1", "192.168.0.0/23", true},  // a boundary within a byte
      {"192.168.2.1", "192.168.0.0/23", false},
      {"2001:db8::1", "2001:db8::/32", true},
      {"2001:db9::1", "2001:db8::/32", false},
      {"fe80::1", "fe80::/10", true},
      {"febf::1", "fe80::/10", true},
      {"fec0::1", "fe80::/10", false},
      // The families meet through the mapped form.
      {"::ffff:10.1.2.3", "10.0.0.0/8", true},
      {"10.1.2.3", "::ffff:10.0.0.0/104", true},
      {"10.1.2.3", "::/0", true},
      {"::1", "0.0.0.0/0", false},  // ::1 is not ::ffff:0:1
  };
  for (const Case& c : cases) {
    const std::optional<Address> address = parseAddress(c.address);
    const std::optional<Prefix> prefix = parsePrefix(c.prefix);
    ASSERT_TRUE(address && prefix) << c.address << " in " << c.prefix;
    EXPECT_EQ(inPrefix(*address, *prefix), c.inside) << c.address << " in " << c.prefix;
  }
  // What is no prefix: no slash, no length, a length past the family's.
  for (const char* text : {"10.0.0.0", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.0/+8",
                           "10.0.0.0/8 ", "010.0.0.0/8", "example.com/8", "/8"}) {
    EXPECT_FALSE(parsePrefix(text)) << text;
  }
  EXPECT_TRUE(parsePrefix("10.0.0.0/0032"));  // a length is digits, leading zeros too

  EXPECT_TRUE(sameNetwork(0x0A010203, 0x0A000000, 0xFF000000));
  EXPECT_FALSE(sameNetwork(0x0B010203, 0x0A000000, 0xFF000000));
  EXPECT_TRUE(sameNetwork(0x0B010203, 0x0A000000, 0));
}

TEST(NetTest, Loopback) {
  for (const char* text : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(isLoopback(*parseAddress(text))) << text;
  }
  for (const char* text : {"128.0.0.1", "::", "::2", "::127.0.0.1", "::ffff:128.0.0.1"}) {
    EXPECT_FALSE(isLoopback(*parseAddress(text))) << text;
  }
}

// --- Lookups -----------------------------------------------------------------

TEST(NetTest, ProbeOnLoopback) {
  EXPECT_EQ(localAddressTowards("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(localAddressTowards("not an address"), std::nullopt);
  EXPECT_EQ(localAddressTowards(""), std::nullopt);
  EXPECT_EQ(localAddressTowards("[::1]"), std::nullopt);
}

TEST(NetTest, ResolvesTheMachinesOwnNames) {
  // localhost, from the hosts file, needs no network.
  const std::vector<std::string> all = resolveAll("localhost");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(std::count(all.begin(), all.end(), all.front()), 1);
  EXPECT_EQ(resolveIpv4("localhost"), "127.0.0.1");
  // Literals come back in the canonical form.
  EXPECT_EQ(resolveAll("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(resolveAll("0:0:0:0:0:0:0:1"), std::vector<std::string>{"::1"});
  EXPECT_EQ(resolveIpv4("::1"), std::nullopt);
  // A name that a NUL byte would cut short is not looked up as the shorter one.
  EXPECT_TRUE(resolveAll(std::string("localhost\0.example", 18)).empty());
  EXPECT_EQ(resolveIpv4(std::string("localhost\0.example", 18)), std::nullopt);
  const std::optional<std::string> name = hostName();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace platform::net
