// How long a fetched script stays fresh, from the headers of its response.
#include "platform/http/cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace http = platform::http;

namespace {

// Wed, 16 Dec 2026 09:00:00 GMT
constexpr std::int64_t kNoon = 1797411600;
const std::string kDate = "Wed, 16 Dec 2026 09:00:00 GMT";

TEST(CacheFreshness, LifetimeFromCacheControlThenExpires) {
  struct Case {
    std::string cacheControl;
    std::string expires;
    std::string date;
    std::optional<std::int64_t> lifetime;
  };
  const Case cases[] = {
      {"max-age=600", "", "", 600},
      {"public, MAX-AGE=\"60\"", "", "", 60},
      {"max-age=0", "", "", 0},
      {"max-age=soon", "", "", 0},  // malformed: stale at once
      // max-age wins over Expires; s-maxage is for shared caches only.
      {"max-age=10", "Wed, 16 Dec 2026 10:00:00 GMT", kDate, 10},
      {"s-maxage=600", "", "", std::nullopt},
      {"s-maxage=600", "Wed, 16 Dec 2026 09:05:00 GMT", kDate, 300},
      // Expires counts from Date, or from the arrival when there is none.
      {"", "Wed, 16 Dec 2026 10:00:00 GMT", kDate, 3600},
      {"", "Wed, 16 Dec 2026 10:00:00 GMT", "", 3600},
      {"", "Wed, 16 Dec 2026 08:00:00 GMT", kDate, 0},  // already expired
      {"", "0", kDate, 0},                              // not a date: expired
      // Revalidate every time.
      {"no-cache", "Wed, 16 Dec 2026 10:00:00 GMT", kDate, std::nullopt},
      {"max-age=600, no-cache=\"Set-Cookie\"", "", "", std::nullopt},
      {"no-store, max-age=600", "", "", std::nullopt},
      {"", "", kDate, std::nullopt},
      {"private", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::freshnessLifetime(c.cacheControl, c.expires, c.date, kNoon), c.lifetime)
        << "Cache-Control [" << c.cacheControl << "] Expires [" << c.expires << "]";
  }
}

TEST(CacheFreshness, InitialAgeTakesTheLargerOfAgeAndTheTimeSinceDate) {
  EXPECT_EQ(http::initialAge("", "", kNoon, kNoon), 0);
  EXPECT_EQ(http::initialAge("100", "", kNoon, kNoon), 100);
  EXPECT_EQ(http::initialAge("100", "", kNoon - 2, kNoon), 102);  // the request's own time
  EXPECT_EQ(http::initialAge("10", "Wed, 16 Dec 2026 08:59:00 GMT", kNoon, kNoon), 60);
  // A Date from the future (a server clock ahead) and an Age that is no number count 0.
  EXPECT_EQ(http::initialAge("x", "Wed, 16 Dec 2026 10:00:00 GMT", kNoon, kNoon), 0);
}

TEST(CacheFreshness, DirectivesAreFoundWholeInAnyCase) {
  EXPECT_TRUE(http::hasDirective("No-Store", "no-store"));
  EXPECT_TRUE(http::hasDirective("max-age=5 , no-store", "no-store"));
  EXPECT_TRUE(http::hasDirective("no-cache=\"Set-Cookie\"", "no-cache"));
  EXPECT_FALSE(http::hasDirective("no-storex", "no-store"));
  EXPECT_FALSE(http::hasDirective("x-no-store", "no-store"));
  EXPECT_FALSE(http::hasDirective("", "no-store"));
}

TEST(CacheSettings, ReadFromTheEnvironment) {
  const auto from = [](const std::optional<std::string>& directory,
                       const std::optional<std::string>& stale) {
    return http::CacheSettings::fromEnvironment(
        [=](const char* name) -> std::optional<std::string> {
          return std::string(name) == "TARNWICK_PAC_CACHE" ? directory : stale;
        });
  };
  EXPECT_EQ(from(std::nullopt, std::nullopt).directory, "");
  EXPECT_EQ(from("/tmp/c", std::nullopt).directory, "/tmp/c");
  EXPECT_EQ(from("/tmp/c", std::nullopt).staleWindow.count(), 86400);
  EXPECT_EQ(from("/tmp/c", "60").staleWindow.count(), 60);
  EXPECT_EQ(from("/tmp/c", "0").staleWindow.count(), 0);
  EXPECT_EQ(from("/tmp/c", "-5").staleWindow.count(), 86400);
  EXPECT_EQ(from("/tmp/c", "1d").staleWindow.count(), 86400);
  // What was set aside is kept for the warning; an empty value is as unset.
  EXPECT_EQ(from("/tmp/c", "1d").rejectedStaleWindow, "1d");
  EXPECT_EQ(from("/tmp/c", "-5").rejectedStaleWindow, "-5");
  EXPECT_EQ(from("/tmp/c", "60").rejectedStaleWindow, std::nullopt);
  EXPECT_EQ(from("/tmp/c", "").rejectedStaleWindow, std::nullopt);
  EXPECT_EQ(from("/tmp/c", "").staleWindow.count(), 86400);
}

}  // namespace
