// Resolver tables and my address as a session is given them (session/world.h):
// what is read, in which form, and the words for what is refused.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brisling/session/world.h"

namespace brisling::session {
namespace {

TEST(WorldTest, ResolverTablesAreReadIntoCanonicalAddresses) {
  struct Case {
    std::string list;
    Answers answers;                 // what is read, when it is accepted
    std::optional<std::string> why;  // the refusal
  };
  const std::vector<Case> cases = {
      {"", {}, std::nullopt},
      {"a=1.2.3.4", {{"a", {"1.2.3.4"}}}, std::nullopt},
      // IPv4 as written, leading zeros and all; IPv6 in its one form.
      {"a=010.001.002.003+2001:DB8:0:0:0:0:0:1",
       {{"a", {"010.001.002.003", "2001:db8::1"}}},
       std::nullopt},
      {"a=::FFFF:1.2.3.4+0:0:0:0:0:0:0:0+fe80:0:0:1:0:0:0:1",
       {{"a", {"::ffff:1.2.3.4", "::", "fe80:0:0:1::1"}}},
       std::nullopt},
      // No address: the name does not resolve; a later pair replaces an earlier one.
      {"a=,b=10.0.0.1,b=10.0.0.2", {{"a", {}}, {"b", {"10.0.0.2"}}}, std::nullopt},
      {"a.example=1.2.3", {}, R"("1.2.3" is not an IPv4 or IPv6 address)"},
      {"a=1.2.3.4+::g", {}, R"("::g" is not an IPv4 or IPv6 address)"},
      {"a=+1.2.3.4", {}, R"("" is not an IPv4 or IPv6 address)"},
      {"a=[::1]", {}, R"("[::1]" is not an IPv4 or IPv6 address)"},
      {"a=fe80::1%eth0", {}, R"("fe80::1%eth0" is not an IPv4 or IPv6 address)"},
      {"a=h\xc3\xb6st\t", {}, "\"h\xc3\xb6st\\t\" is not an IPv4 or IPv6 address"},
      {"a=1.2.3.4+", {}, "an address list ends with +"},
      {"a=1.2.3.4,b", {}, R"(the pair "b" is not name=address)"},
      {"=1.2.3.4", {}, R"(the pair "=1.2.3.4" is not name=address)"},
      {"a=1.2.3.4,", {}, R"(the pair "" is not name=address)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Answers answers;
    EXPECT_EQ(readAnswers(c.list, &answers), c.why);
    EXPECT_EQ(readAnswers(c.list, nullptr), c.why);
    if (!c.why) {
      EXPECT_EQ(answers, c.answers);
    }
  }
}

TEST(WorldTest, OneAddressIsOneAddress) {
  std::vector<std::string> found;
  EXPECT_EQ(readAddress("1.2.3.4+5.6.7.8", found),
            R"("1.2.3.4+5.6.7.8" is not an IPv4 or IPv6 address)");
  EXPECT_EQ(readAddress("", found), R"("" is not an IPv4 or IPv6 address)");
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(readAddress("2001:0DB8::0001", found), std::nullopt);
  EXPECT_EQ(found, std::vector<std::string>{"2001:db8::1"});
}

TEST(WorldTest, MyAddressIsDottedIpv4) {
  struct Case {
    std::string address;
    std::optional<std::string> why;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},  // none given
      {"10.0.0.5", std::nullopt},
      {"010.000.000.005", std::nullopt},
      {"10.0.0", R"("10.0.0" is not an IPv4 address)"},
      {"10.0.0.256", R"("10.0.0.256" is not an IPv4 address)"},
      {"::1", R"("::1" is not an IPv4 address)"},
      {" 10.0.0.5", R"(" 10.0.0.5" is not an IPv4 address)"},
      {"0x0a.0.0.5", R"("0x0a.0.0.5" is not an IPv4 address)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(checkMyIp(c.address), c.why);
  }
}

}  // namespace
}  // namespace brisling::session
