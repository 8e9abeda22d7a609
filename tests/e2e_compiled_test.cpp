// Compiled scripts kept in the cache directory (TARNWICK_PAC_CACHE), run as
// processes: a run that loads a script from its kept compiled form answers
// byte for byte as one that compiles it, whatever the engine; an entry that
// is damaged, cut short or another engine's is compiled over; many runs at
// once leave one whole entry; and the text itself, not the file's size or
// time, decides which entry is used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/engines.h"
#include "support/process.h"
#include "support/servers.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Ran;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::slurp;

// Where `got` first differs from `expected`: the line number and both lines,
// cut short. A corpus script's traced answers run to megabytes, and a
// comparison that printed them whole with their difference would take the
// test hours and gigabytes.
std::string firstDifference(const std::string& got, const std::string& expected) {
  std::size_t line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
    if (got[i] != expected[i]) {
      break;
    }
    if (got[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  const auto lineAt = [start](const std::string& text) {
    const std::string rest = text.substr(std::min(start, text.size()));
    return rest.substr(0, std::min<std::size_t>(rest.find('\n'), 400));
  };
  return "first difference at line " + std::to_string(line) + "\n  got:      " + lineAt(got) +
         "\n  expected: " + lineAt(expected);
}

const std::string kTarnwick = TARNWICK_BINARY;
const std::string kBatch = TARNWICK_BATCH_BINARY;
const std::string kExample = std::string(TARNWICK_SOURCE_DIR) + "/examples/proxy.pac";

// Console lines, helpers, a global that questions change, and a question
// that throws at a line of its own: what a trace shows must survive.
const std::string kBusyScript = R"(var asked = 0;
console.log("loaded");
function FindProxyForURL(url, host) {
  asked++;
  if (host == "throw.example") {
    throw new TypeError("no such host " + host);
  }
  if (isInNet(dnsResolve(host) || "0.0.0.0", "10.0.0.0", "255.0.0.0")) {
    return "PROXY inner.example:8080; DIRECT";
  }
  return shExpMatch(host, "*.example.com") ? "SOCKS socks.example:1080" : "DIRECT " + asked;
}
)";

const std::string kQuestions =
    "http://www.example.com/\nhttp://intranet.corp/\nhttp://throw.example/\n"
    "https://other.example.org/a?b\nhttp://intranet.corp/again\n";

/// How a host asks: tarnwick itself, or tarnwick-batch on an engine with a trace.
struct Asker {
  std::string name;
  std::vector<std::string> argv(const std::string& pacFile, const std::string& urls) const {
    if (name == "tarnwick") {
      return {kTarnwick, "-pacFile", pacFile, "-url", "http://localhost/x"};
    }
    return {kBatch,
            "-engine",
            name,
            "-trace",
            "-pacFile",
            pacFile,
            "-urls",
            urls,
            "-resolveOnly",
            "-resolve",
            "intranet.corp=10.1.2.3",
            "-myIp",
            "10.0.0.5",
            "-now",
            "2026-12-16T09:30:00Z"};
  }
};

std::vector<Asker> askers() {
  std::vector<Asker> out = {{"tarnwick"}, {"duktape"}};
  if (testing_support::kSpiderMonkey) {
    out.push_back({"spidermonkey"});
  }
  return out;
}

class Compiled : public testing_support::ServersTest {
 protected:
  void SetUp() override {
    ServersTest::SetUp();
    cache_ = scratch_.path() + "/cache";
    urls_ = scratch_.file("urls.txt", kQuestions);
  }

  /// What `asker` writes for `pacFile`, with the cache or without it.
  Ran ask(const Asker& asker, const std::string& pacFile, bool cached = true) const {
    RunOptions options;
    if (cached) {
      options.extraEnv = {"TARNWICK_PAC_CACHE=" + cache_};
    } else {
      options.unsetEnv = {"TARNWICK_PAC_CACHE"};
    }
    Ran ran = run(asker.argv(pacFile, urls_), options);
    EXPECT_EQ(ran.exitStatus, 0) << ran.err;
    return ran;
  }

  /// The compiled entries kept, by name (temporary files included).
  [[nodiscard]] std::vector<std::string> entries() const {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(cache_ + "/compiled", missing)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  [[nodiscard]] std::string entryPath(const std::string& name) const {
    return cache_ + "/compiled/" + name;
  }

  /// The file's inode: a replaced entry is a new file.
  static ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  testing_support::TempDir scratch_;
  std::string cache_;
  std::string urls_;
};

TEST_F(Compiled, ARunFromTheCompiledFormAnswersAsOneThatCompiles) {
  std::vector<std::string> scripts = {
      kExample, scratch_.file("busy.pac", kBusyScript),
      "http://127.0.0.1:" + std::to_string(servers->http) + "/script.pac"};
  const fs::path corpus = testing_support::corpusDirectory();
  if (!corpus.empty()) {
    for (const char* name :
         {"pacresolver__gfw_whitelist.pac", "conwnet__gfwlist.pac", "jtechpro__yoyo.pac"}) {
      scripts.push_back((corpus / name).string());
    }
  }
  for (const Asker& asker : askers()) {
    for (const std::string& script : scripts) {
      SCOPED_TRACE(testing::Message() << asker.name << " " << script);
      fs::remove_all(cache_);
      const Ran compiling = ask(asker, script, false);
      const Ran cold = ask(asker, script);
      const std::vector<std::string> kept = entries();
      ASSERT_EQ(kept.size(), 1U);
      const std::string engine = asker.name == "tarnwick" ? "duktape" : asker.name;
      EXPECT_EQ(kept[0].substr(0, engine.size() + 1), engine + "-");
      const ino_t written = inode(entryPath(kept[0]));
      const Ran warm = ask(asker, script);
      EXPECT_EQ(cold.out, compiling.out);
      EXPECT_EQ(warm.out, compiling.out);
      EXPECT_EQ(warm.err, compiling.err);
      // Read, not written again.
      EXPECT_EQ(entries(), kept);
      EXPECT_EQ(inode(entryPath(kept[0])), written);
    }
  }
}

TEST_F(Compiled, AScriptThatFailsToLoadIsNeverKept) {
  const std::vector<std::string> scripts = {
      scratch_.file("throws.pac", "var x = 1;\nthrow new Error('broken at load');\n"),
      scratch_.file("syntax.pac", "function FindProxyForURL(url, host) { return 'DIRECT';\n"),
      scratch_.file("missing.pac", "var FindProxyForURL = 42;\n"),
  };
  for (const Asker& asker : askers()) {
    for (const std::string& script : scripts) {
      SCOPED_TRACE(testing::Message() << asker.name << " " << script);
      fs::remove_all(cache_);
      const Ran compiling = ask(asker, script, false);
      EXPECT_EQ(ask(asker, script).out, compiling.out);
      EXPECT_EQ(ask(asker, script).out, compiling.out);
      const std::vector<std::string> kept = entries();
      if (script.ends_with("missing.pac")) {
        // It loads; only its questions fail, as they do compiled.
        EXPECT_EQ(kept.size(), 1U);
      } else {
        EXPECT_TRUE(kept.empty()) << kept.front();
      }
    }
  }
}

TEST_F(Compiled, ADamagedEntryIsCompiledOverAndReplaced) {
  const std::string script = scratch_.file("busy.pac", kBusyScript);
  struct Damage {
    std::string name;
    std::string (*apply)(const std::string& entry);
  };
  const std::vector<Damage> damages = {
      {"a byte of the compiled form changed",
       [](const std::string& entry) {
         std::string changed = entry;
         changed[entry.size() / 2] = static_cast<char>(entry[entry.size() / 2] ^ 0x20);
         return changed;
       }},
      {"cut short", [](const std::string& entry) { return entry.substr(0, entry.size() / 2); }},
      {"one byte longer", [](const std::string& entry) { return entry + "x"; }},
      {"empty", [](const std::string& /*entry*/) { return std::string(); }},
      {"another build's",
       [](const std::string& entry) {
         std::string changed = entry;
         const std::size_t at = entry.find("\nbuild ") + 7;
         changed[at] = entry[at] == '0' ? '1' : '0';
         return changed;
       }},
  };
  for (const Asker& asker : askers()) {
    if (asker.name == "tarnwick") {
      continue;  // the same engine as tarnwick-batch's duktape, with less to compare
    }
    fs::remove_all(cache_);
    const Ran compiling = ask(asker, script, false);
    ASSERT_EQ(ask(asker, script).out, compiling.out);
    ASSERT_EQ(entries().size(), 1U);
    const std::string path = entryPath(entries()[0]);
    const std::string whole = slurp(path);
    for (const Damage& damage : damages) {
      SCOPED_TRACE(testing::Message() << asker.name << ": " << damage.name);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << damage.apply(whole);
      EXPECT_EQ(ask(asker, script).out, compiling.out);
      EXPECT_EQ(slurp(path), whole);  // compiled again, the same as before
      const ino_t replaced = inode(path);
      EXPECT_EQ(ask(asker, script).out, compiling.out);
      EXPECT_EQ(inode(path), replaced);  // and whole again: read, not replaced
    }
  }
}

TEST_F(Compiled, AnotherEnginesEntryIsCompiledOver) {
  if (!testing_support::kSpiderMonkey) {
    GTEST_SKIP() << "this build has no SpiderMonkey engine";
  }
  const std::string script = scratch_.file("busy.pac", kBusyScript);
  const Asker duktape{"duktape"};
  const Asker spidermonkey{"spidermonkey"};
  const Ran compiling = ask(duktape, script, false);
  ASSERT_EQ(ask(duktape, script).out, compiling.out);
  ASSERT_EQ(ask(spidermonkey, script).exitStatus, 0);
  std::vector<std::string> kept = entries();
  ASSERT_EQ(kept.size(), 2U);
  const std::string duktapeEntry = entryPath(kept[0]);
  const std::string spiderMonkeyEntry = entryPath(kept[1]);
  const std::string original = slurp(duktapeEntry);
  // SpiderMonkey's compiled form where Duktape's belongs: Duktape would take
  // its bytes on trust, so they must never reach it.
  fs::copy_file(spiderMonkeyEntry, duktapeEntry, fs::copy_options::overwrite_existing);
  EXPECT_EQ(ask(duktape, script).out, compiling.out);
  EXPECT_EQ(slurp(duktapeEntry), original);
}

TEST_F(Compiled, TwentyRunsAtOnceLeaveOneWholeEntryAndAllAnswer) {
  const fs::path corpus = testing_support::corpusDirectory();
  const std::string script = corpus.empty() ? scratch_.file("busy.pac", kBusyScript)
                                            : (corpus / "pacresolver__gfw_whitelist.pac").string();
  const Asker tarnwick{"tarnwick"};
  const Ran compiling = ask(tarnwick, script, false);
  RunOptions options;
  options.extraEnv = {"TARNWICK_PAC_CACHE=" + cache_};
  const std::vector<std::vector<std::string>> commands(20, tarnwick.argv(script, urls_));
  const std::vector<Ran> all = testing_support::runAll(commands, options, 20);
  for (const Ran& ran : all) {
    EXPECT_EQ(ran.exitStatus, 0) << ran.err;
    EXPECT_EQ(ran.out, compiling.out);
  }
  // No temporary file left behind, and the one entry reads back whole.
  const std::vector<std::string> kept = entries();
  ASSERT_EQ(kept.size(), 1U) << kept.back();
  const ino_t written = inode(entryPath(kept[0]));
  EXPECT_EQ(ask(tarnwick, script).out, compiling.out);
  EXPECT_EQ(inode(entryPath(kept[0])), written);
}

TEST_F(Compiled, AFileEditedInPlaceIsCompiledAfresh) {
  // The same size and the same modification time, another text.
  const std::string before =
      "function FindProxyForURL(u, h) { return 'PROXY one.example:1111'; }\n";
  const std::string after = "function FindProxyForURL(u, h) { return 'PROXY two.example:2222'; }\n";
  ASSERT_EQ(before.size(), after.size());
  const std::string script = scratch_.file("edited.pac", before);
  const fs::file_time_type written = fs::last_write_time(script);
  const Asker tarnwick{"tarnwick"};
  EXPECT_NE(ask(tarnwick, script).out.find("one.example:1111"), std::string::npos);
  EXPECT_NE(ask(tarnwick, script).out.find("one.example:1111"), std::string::npos);
  std::ofstream(script, std::ios::binary | std::ios::trunc) << after;
  fs::last_write_time(script, written);
  EXPECT_NE(ask(tarnwick, script).out.find("two.example:2222"), std::string::npos);
  EXPECT_EQ(entries().size(), 2U);  // one for each text
}

TEST_F(Compiled, EntriesNameNeitherTheAddressNorItsPassword) {
  const std::string address =
      "http://keeper:s3cret-word@127.0.0.1:" + std::to_string(servers->http) + "/script.pac";
  const Asker duktape{"duktape"};
  ASSERT_EQ(ask(duktape, address).exitStatus, 0);
  const std::vector<std::string> kept = entries();
  ASSERT_EQ(kept.size(), 1U);
  const std::string entry = slurp(entryPath(kept[0]));
  for (const std::string& secret :
       {std::string("s3cret-word"), std::string("keeper"), std::string("/script.pac")}) {
    EXPECT_EQ(entry.find(secret), std::string::npos) << secret;
    EXPECT_EQ(kept[0].find(secret), std::string::npos) << secret;
  }
}

TEST_F(Compiled, EveryCorpusScriptAnswersAlikeFromItsCompiledForm) {
  const fs::path corpus = testing_support::corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus of PAC files at " << TARNWICK_CORPUS;
  }
  std::vector<std::string> engines = {"duktape"};
  if (testing_support::kSpiderMonkey) {
    engines.emplace_back("spidermonkey");
  }
  std::size_t compared = 0;
  for (const std::string& name : testing_support::corpusScripts(corpus)) {
    const std::string script = (corpus / name).string();
    // Sanitized runs are many times slower: they ask fewer questions.
    std::vector<std::string> questions = testing_support::questionsFor(slurp(script));
    questions.resize(
        std::min<std::size_t>(questions.size(), testing_support::kSanitized ? 40 : 500));
    std::string urls;
    for (const std::string& url : questions) {
      urls += url + "\n";
    }
    const std::string urlsFile = scratch_.file("corpus-urls.txt", urls);
    for (const std::string& engine : engines) {
      SCOPED_TRACE(testing::Message() << engine << " " << name);
      fs::remove_all(cache_);
      const std::vector<std::string> argv = {kBatch,
                                             "-engine",
                                             engine,
                                             "-pacFile",
                                             script,
                                             "-urls",
                                             urlsFile,
                                             "-trace",
                                             "-timeout",
                                             "20s",
                                             "-now",
                                             "2026-12-16T09:30:00Z",
                                             "-myIp",
                                             "10.0.0.5",
                                             "-resolveOnly",
                                             "-resolve",
                                             "www.google.com=142.250.1.1,localhost=127.0.0.1"};
      RunOptions plain;
      plain.unsetEnv = {"TARNWICK_PAC_CACHE"};
      plain.timeout = std::chrono::minutes(3);
      RunOptions cached = plain;
      cached.extraEnv = {"TARNWICK_PAC_CACHE=" + cache_, "TZ=Europe/Berlin"};
      plain.extraEnv = {"TZ=Europe/Berlin"};
      const Ran compiling = run(argv, plain);
      const Ran cold = run(argv, cached);
      const bool kept = !entries().empty();
      const Ran warm = run(argv, cached);
      EXPECT_TRUE(cold.out == compiling.out) << firstDifference(cold.out, compiling.out);
      EXPECT_TRUE(warm.out == compiling.out) << firstDifference(warm.out, compiling.out);
      EXPECT_EQ(warm.exitStatus, compiling.exitStatus);
      compared += kept ? 1 : 0;
    }
  }
  std::cout << "corpus scripts answered from their compiled form: " << compared << "\n";
  EXPECT_GT(compared, 0U);
}

}  // namespace
