// Compiled scripts kept between evaluators: what is kept and when, the
// limits on what is kept, and a cache directory the evaluator will not use.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error/error.h"
#include "platform/pac/options.h"
#include "platform/pac/pac.h"
#include "support/pac_engine.h"
#include "support/temp_dir.h"

namespace platform::pac {
namespace {

namespace fs = std::filesystem;

/// A script whose compiled form grows with `names`.
std::string scriptWith(int names, const std::string& answer = "DIRECT") {
  std::string text = "var hosts = {";
  for (int i = 0; i < names; ++i) {
    text += "'host" + std::to_string(i) + ".example': " + std::to_string(i) + ",";
  }
  text += "};\nfunction FindProxyForURL(url, host) { return hosts[host] ? '" + answer +
          "' : 'PROXY p.example:8080'; }\n";
  return text;
}

class KeptCompiled : public ::testing::Test {
 protected:
  /// Loads `text` in a new evaluator keeping compiled scripts as `cache` says;
  /// gives whether it ran from a kept compiled form.
  bool load(const std::string& text, CompiledCache cache = {}) {
    Options options;
    if (cache.directory.empty()) {
      cache.directory = directory_;
    }
    options.compiledCache = std::move(cache);
    auto created = testing_support::createEvaluator(std::move(options));
    EXPECT_TRUE(created.ok());
    EXPECT_FALSE(created.value->loadScript(text)) << text.substr(0, 60);
    const Outcome<std::string, Failure> answer =
        created.value->query("http://host1.example/", "host1.example");
    EXPECT_FALSE(answer.error);
    return created.value->ranCompiled();
  }

  [[nodiscard]] std::vector<std::string> entries() const {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(directory_ + "/compiled", missing)) {
      if (entry.path().filename() != "key") {  // the directory's key, beside the entries
        names.push_back(entry.path().filename().string());
      }
    }
    std::ranges::sort(names);
    return names;
  }

  testing_support::TempDir scratch_;
  std::string directory_ = scratch_.path() + "/cache";
};

TEST_F(KeptCompiled, AScriptThatLoadedRunsFromItsCompiledFormNextTime) {
  const std::string text = scriptWith(10);
  EXPECT_FALSE(load(text));
  ASSERT_EQ(entries().size(), 1U);
  EXPECT_TRUE(load(text));
  EXPECT_TRUE(load(text));
  EXPECT_FALSE(load(text + " "));  // another text, another entry
  EXPECT_EQ(entries().size(), 2U);
}

TEST_F(KeptCompiled, AnEntryLargerThanItsLimitIsNotKept) {
  CompiledCache small;
  small.entryLimit = 2048;
  EXPECT_FALSE(load(scriptWith(2), small));
  EXPECT_FALSE(load(scriptWith(500), small));
  EXPECT_EQ(entries().size(), 1U);
  EXPECT_TRUE(load(scriptWith(2), small));
  EXPECT_FALSE(load(scriptWith(500), small));
}

TEST_F(KeptCompiled, PastTheTotalTheOldestEntriesGoFirst) {
  // Three entries of much the same size, two of which fit.
  const std::vector<std::string> texts = {scriptWith(300, "DIRECT; DIRECT"),
                                          scriptWith(300, "DIRECT;  DIRECT"),
                                          scriptWith(300, "DIRECT;   DIRECT")};
  EXPECT_FALSE(load(texts[0]));
  ASSERT_EQ(entries().size(), 1U);
  const auto size = fs::file_size(directory_ + "/compiled/" + entries()[0]);
  CompiledCache capped;
  capped.totalLimit = size * 2 + size / 2;
  // The first entry is made the older by an hour, and a writer that died
  // long ago left a temporary file.
  const std::string first = directory_ + "/compiled/" + entries()[0];
  fs::last_write_time(first, fs::last_write_time(first) - std::chrono::hours(1));
  const std::string abandoned = scratch_.file("cache/compiled/.x.1.0.tmp", "half");
  fs::last_write_time(abandoned, fs::last_write_time(abandoned) - std::chrono::hours(2));
  EXPECT_FALSE(load(texts[1], capped));
  EXPECT_EQ(entries().size(), 2U);
  EXPECT_FALSE(load(texts[2], capped));
  EXPECT_EQ(entries().size(), 2U);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(load(texts[1], capped));
  EXPECT_TRUE(load(texts[2], capped));
}

TEST_F(KeptCompiled, ADirectoryOrEntryOthersMayWriteIsNotUsed) {
  const std::string text = scriptWith(10);
  fs::create_directories(directory_);
  fs::permissions(directory_, fs::perms::others_write, fs::perm_options::add);
  EXPECT_FALSE(load(text));
  EXPECT_FALSE(load(text));
  EXPECT_FALSE(fs::exists(directory_ + "/compiled"));

  fs::permissions(directory_, fs::perms::others_write, fs::perm_options::remove);
  EXPECT_FALSE(load(text));
  ASSERT_EQ(entries().size(), 1U);
  const std::string entry = directory_ + "/compiled/" + entries()[0];
  fs::permissions(entry, fs::perms::group_write, fs::perm_options::add);
  const auto before = fs::last_write_time(entry);
  EXPECT_FALSE(load(text));  // neither read nor replaced
  EXPECT_EQ(fs::last_write_time(entry), before);
}

}  // namespace
}  // namespace platform::pac
