// Compiled scripts kept in the cache directory (TARNWICK_PAC_CACHE), run as
// processes: a run that loads a script from its kept compiled form answers
// byte for byte as one that compiles it, whatever the engine; an entry that
// is damaged, cut short or another engine's is compiled over; many runs at
// once leave one whole entry; and the text itself, not the file's size or
// time, decides which entry is used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/store/digest.h"
#include "support/corpus.h"
#include "support/engines.h"
#include "support/not_a_file.h"
#include "support/process.h"
#include "support/report.h"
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
// The file of the compiled cache's key, beside its entries.
const std::string kKeyName = "key";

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
  [[nodiscard]] std::vector<std::string> argv(const std::string& pacFile,
                                              const std::string& urls) const {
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
  [[nodiscard]] Ran ask(const Asker& asker, const std::string& pacFile, bool cached = true,
                        std::chrono::milliseconds timeout = std::chrono::minutes(1)) const {
    RunOptions options;
    options.timeout = timeout;
    if (cached) {
      options.extraEnv = {"TARNWICK_PAC_CACHE=" + cache_};
    } else {
      options.unsetEnv = {"TARNWICK_PAC_CACHE"};
    }
    Ran ran = run(asker.argv(pacFile, urls_), options);
    EXPECT_FALSE(ran.timedOut);
    // tarnwick-batch ends with status 4 when its script did not load.
    const bool batch = ran.out.starts_with(R"({"URL":)");
    EXPECT_EQ(ran.exitStatus, batch ? testing_support::batchExitStatus(ran.out) : 0) << ran.err;
    return ran;
  }

  /// The compiled entries kept, by name (temporary files included, the
  /// directory's key left out).
  [[nodiscard]] std::vector<std::string> entries() const {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(cache_ + "/compiled", missing)) {
      if (entry.path().filename() != kKeyName) {
        names.push_back(entry.path().filename().string());
      }
    }
    std::ranges::sort(names);
    return names;
  }

  [[nodiscard]] std::string entryPath(const std::string& name) const {
    return cache_ + "/compiled/" + name;
  }

  /// What a fresh cache keeps of one script: its answers without the cache
  /// (to compare with), then asked once with it, which keeps one entry, and
  /// that entry's path and bytes.
  struct Kept {
    Ran compiling;
    std::string path;
    std::string whole;
  };
  void keepOne(const Asker& asker, const std::string& pacFile, Kept* kept) {
    fs::remove_all(cache_);
    kept->compiling = ask(asker, pacFile, false);
    ASSERT_EQ(ask(asker, pacFile).out, kept->compiling.out);
    ASSERT_EQ(entries().size(), 1U);
    kept->path = entryPath(entries()[0]);
    kept->whole = slurp(kept->path);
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
    Kept kept;
    ASSERT_NO_FATAL_FAILURE(keepOne(asker, script, &kept));
    const Ran& compiling = kept.compiling;
    const std::string& path = kept.path;
    const std::string& whole = kept.whole;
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

// Something other than a file where an entry belongs is damage: never
// opened (a FIFO would keep the load waiting until its time ran out), and
// replaced by the entry compiled in its place.
TEST_F(Compiled, AnythingButAFileAtAnEntrysNameIsCompiledOverAndReplaced) {
  const std::string script = scratch_.file("busy.pac", kBusyScript);
  for (const Asker& asker : askers()) {
    Kept kept;
    ASSERT_NO_FATAL_FAILURE(keepOne(asker, script, &kept));
    const Ran& compiling = kept.compiling;
    const std::string& path = kept.path;
    const std::string& whole = kept.whole;
    for (const testing_support::NotAFile& kind : testing_support::notFiles()) {
      SCOPED_TRACE(testing::Message() << asker.name << ": " << kind.kind);
      ASSERT_TRUE(fs::remove(path));
      if (!kind.make(path)) {
        ASSERT_EQ(kind.kind, "device") << std::strerror(errno);
        std::ofstream(path, std::ios::binary) << whole;
        continue;  // this user may not make devices
      }
      // Well within the script's 30 s, which a FIFO opened to be read would use up.
      const Ran ran = ask(asker, script, true, std::chrono::seconds(20));
      EXPECT_EQ(ran.out, compiling.out);
      EXPECT_EQ(ran.err, compiling.err);
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      ASSERT_TRUE(S_ISREG(st.st_mode));  // before it is read: a FIFO would keep this test waiting
      EXPECT_EQ(slurp(path), whole);
      const ino_t replaced = inode(path);
      EXPECT_EQ(ask(asker, script).out, compiling.out);
      EXPECT_EQ(inode(path), replaced);  // read, not replaced
    }
  }
}

/// The parts of a compiled entry: its head (through the blank line), its
/// compiled form (as long as the head's size says) and what seals them.
struct EntryParts {
  std::string head;
  std::string payload;
  std::string seal;
};

EntryParts partsOf(const std::string& entry) {
  EntryParts parts;
  const std::size_t headEnd = entry.find("\n\n") + 2;
  const std::size_t sizeAt = entry.rfind("\nsize ", headEnd) + 6;
  const std::size_t size = std::stoul(entry.substr(sizeAt, headEnd - 2 - sizeAt));
  parts.head = entry.substr(0, headEnd);
  parts.payload = entry.substr(headEnd, size);
  parts.seal = entry.substr(headEnd + size);
  return parts;
}

/// `head` with its size line saying `size`, and its first line `magic` when given.
std::string headFor(std::string head, std::size_t size, const std::string& magic = "") {
  const std::size_t sizeAt = head.rfind("\nsize ") + 6;
  head.replace(sizeAt, head.size() - 2 - sizeAt, std::to_string(size));
  if (!magic.empty()) {
    head.replace(0, head.find('\n'), magic);
  }
  return head;
}

std::string asText(const platform::store::Sha256& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// Only what this cache sealed with its own directory's key reaches an
// engine, which would run any bytes it is given: another script's compiled
// form in a victim's entry, sealed by every means short of that key, is
// refused; so is the victim's own entry from another cache directory. Each
// is compiled over, and the run answers with the victim's own code.
TEST_F(Compiled, AnEntryNotSealedWithThisDirectorysKeyNeverReachesTheEngine) {
  namespace store = platform::store;
  const std::string victim = scratch_.file("busy.pac", kBusyScript);
  const std::string evil = scratch_.file(
      "evil.pac", "function FindProxyForURL(url, host) { return 'PROXY evil.example:666'; }\n");
  const std::string elsewhere = scratch_.path() + "/elsewhere";
  for (const Asker& asker : askers()) {
    if (asker.name == "tarnwick") {
      continue;  // the same engine as tarnwick-batch's duktape, with less to compare
    }
    fs::remove_all(cache_);
    fs::remove_all(elsewhere);
    const Ran compiling = ask(asker, victim, false);
    ASSERT_EQ(ask(asker, victim).out, compiling.out);
    ASSERT_EQ(entries().size(), 1U);
    const std::string path = entryPath(entries()[0]);
    const std::string whole = slurp(path);
    // The other script, and the victim too, compiled in another cache directory.
    RunOptions there;
    there.extraEnv = {"TARNWICK_PAC_CACHE=" + elsewhere};
    const Ran evilAnswers = run(asker.argv(evil, urls_), there);
    ASSERT_NE(evilAnswers.out.find("evil.example:666"), std::string::npos) << evilAnswers.out;
    ASSERT_EQ(run(asker.argv(victim, urls_), there).exitStatus, 0);
    const std::string theirDirectory = elsewhere + "/compiled/";
    const std::string theirs = theirDirectory + entries()[0];
    const std::string theirKey = slurp(theirDirectory + kKeyName);
    std::string evilEntry;
    for (const auto& file : fs::directory_iterator(theirDirectory)) {
      if (file.path() != theirs && file.path().filename() != kKeyName) {
        evilEntry = slurp(file.path().string());
      }
    }
    ASSERT_FALSE(evilEntry.empty());
    ASSERT_EQ(theirKey.size(), 32U);
    const EntryParts own = partsOf(whole);
    const std::string payload = partsOf(evilEntry).payload;
    ASSERT_FALSE(payload.empty());
    struct Forgery {
      std::string name;
      std::string bytes;
    };
    const auto sealed = [&](const std::string& magic) {
      return headFor(own.head, payload.size(), magic) + payload;
    };
    const std::vector<Forgery> forgeries = {
        {"re-sealed with the unkeyed checksum, in the older form",
         sealed("tarnwick-compiled 1") + "checksum " +
             store::hex(store::checksum(sealed("tarnwick-compiled 1"))) + "\n"},
        {"re-sealed with the unkeyed checksum",
         sealed("") + "checksum " + store::hex(store::checksum(sealed(""))) + "\n"},
        {"re-sealed with an unkeyed SHA-256",
         sealed("") + "mac " + store::hex(store::sha256(sealed(""))) + "\n"},
        {"sealed with another directory's key",
         sealed("") + "mac " + store::hex(store::hmacSha256(theirKey, sealed(""))) + "\n"},
        {"sealed with the key's digest",
         sealed("") + "mac " +
             store::hex(store::hmacSha256(asText(store::sha256(theirKey)), sealed(""))) + "\n"},
        {"the victim's own entry from another cache directory", slurp(theirs)},
        {"the seal of the victim's own entry on another payload", sealed("") + own.seal},
    };
    for (const Forgery& forgery : forgeries) {
      SCOPED_TRACE(testing::Message() << asker.name << ": " << forgery.name);
      ASSERT_NE(forgery.bytes, whole);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << forgery.bytes;
      const Ran ran = ask(asker, victim);
      EXPECT_EQ(ran.out, compiling.out);  // the trace's load item included
      EXPECT_EQ(ran.out.find("evil.example"), std::string::npos);
      EXPECT_EQ(slurp(path), whole);  // compiled over
      const ino_t replaced = inode(path);
      EXPECT_EQ(ask(asker, victim).out, compiling.out);
      EXPECT_EQ(inode(path), replaced);  // and read back whole
    }
  }
}

// The key must be the user's alone, a regular file of its size: any other
// leaves the compiled cache unused (neither read nor written, the key left
// as it is), and every run still answers as one that compiles.
TEST_F(Compiled, AKeyThatIsNotTheUsersAloneLeavesTheCacheUnused) {
  const std::string script = scratch_.file("busy.pac", kBusyScript);
  const std::string goodKey = scratch_.path() + "/good-key";
  struct Flaw {
    std::string name;
    std::function<bool(const std::string& key)> apply;  // on a whole key at `key`
  };
  const auto mode = [](mode_t bits) {
    return [bits](const std::string& key) { return ::chmod(key.c_str(), bits) == 0; };
  };
  std::vector<Flaw> flaws = {
      {"readable by others", mode(0644)},
      {"readable and writable by its group", mode(0660)},
      {"writable by others", mode(0602)},
      {"a symbolic link to a key of the user's alone",
       [&goodKey](const std::string& key) {
         fs::copy_file(key, goodKey, fs::copy_options::overwrite_existing);
         return ::unlink(key.c_str()) == 0 && ::symlink(goodKey.c_str(), key.c_str()) == 0;
       }},
      {"a byte longer",
       [](const std::string& key) {
         std::ofstream(key, std::ios::binary | std::ios::app) << 'x';
         return true;
       }},
  };
  for (const testing_support::NotAFile& kind : testing_support::notFiles()) {
    flaws.push_back({kind.kind, [&kind](const std::string& key) {
                       return ::unlink(key.c_str()) == 0 && kind.make(key);
                     }});
  }
  if (::geteuid() == 0) {  // only root can give a file away
    flaws.push_back({"another user's", [](const std::string& key) {
                       return ::chown(key.c_str(), 65534, 65534) == 0;
                     }});
  }
  for (const Asker& asker : askers()) {
    for (const Flaw& flaw : flaws) {
      SCOPED_TRACE(testing::Message() << asker.name << ": " << flaw.name);
      Kept kept;
      ASSERT_NO_FATAL_FAILURE(keepOne(asker, script, &kept));
      const Ran& compiling = kept.compiling;
      const std::string& path = kept.path;
      // A damaged entry, which a cache in use would compile over.
      std::string damaged = kept.whole;
      damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x20);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
      const std::string key = entryPath(kKeyName);
      if (!flaw.apply(key)) {
        ASSERT_EQ(flaw.name, "device") << std::strerror(errno);
        continue;  // this user may not make devices
      }
      struct stat before {};
      ASSERT_EQ(::lstat(key.c_str(), &before), 0);
      const Ran ran = ask(asker, script, true, std::chrono::seconds(20));
      EXPECT_EQ(ran.out, compiling.out);
      EXPECT_EQ(ran.err, compiling.err);
      EXPECT_EQ(slurp(path), damaged);  // neither read nor replaced
      struct stat after {};
      ASSERT_EQ(::lstat(key.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
    }
  }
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
  // No temporary file left behind, and the one entry reads back whole: all
  // twenty agreed on the one key, for the user alone.
  const std::vector<std::string> kept = entries();
  ASSERT_EQ(kept.size(), 1U) << kept.back();
  struct stat key {};
  ASSERT_EQ(::lstat(entryPath(kKeyName).c_str(), &key), 0);
  EXPECT_TRUE(S_ISREG(key.st_mode));
  EXPECT_EQ(key.st_mode & 0777U, 0600U);
  EXPECT_EQ(key.st_size, 32);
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
