// Scripts fetched from an address and kept on disk between runs
// (TARNWICK_PAC_CACHE), run as processes against our web server on
// 127.0.0.1, which counts the requests and answers each resource as a test
// sets it up: its headers, 304 to matching validators, an error status, or a
// connection closed without a word.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/not_a_file.h"
#include "support/process.h"
#include "support/report.h"
#include "support/servers.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::report;
using testing_support::run;
using testing_support::RunOptions;

const std::string kTarnwick = TARNWICK_BINARY;
const std::string kBatch = TARNWICK_BATCH_BINARY;
const std::string kUrl = "http://www.example.com/";

/// The query that sets a resource up; `headers` each "Name: value".
std::string setting(const std::string& answer, const std::vector<std::string>& headers,
                    const std::string& extra = "") {
  std::string query = "?answer=";
  for (const char c : answer) {
    query += c == ' ' ? std::string("%20") : std::string(1, c);
  }
  for (const std::string& header : headers) {
    query += "&header=";
    for (const char c : header) {
      if (c == ' ') {
        query += "%20";
      } else if (c == '"') {
        query += "%22";
      } else if (c == ',') {
        query += "%2C";
      } else {
        query += c;
      }
    }
  }
  return query + extra;
}

std::string proxyReport(const std::string& proxy) {
  return report("http://" + proxy.substr(proxy.find(' ') + 1), "");
}

class Cache : public testing_support::ServersTest {
 protected:
  void SetUp() override {
    ServersTest::SetUp();
    cacheDir_ = scratch_.path() + "/cache";
  }

  static int port() { return servers->http; }
  static std::string address(const std::string& name) {
    return "http://127.0.0.1:" + std::to_string(port()) + "/cache/" + name;
  }
  /// Sets how the resource `name` answers from now on.
  static void serve(const std::string& name, const std::string& query) {
    ASSERT_EQ(testing_support::httpGet(port(), "/cache/set/" + name + query), "set\n");
  }
  /// The requests the server has seen for `name`, one JSON line each.
  static std::vector<std::string> requestsFor(const std::string& name) {
    std::vector<std::string> lines;
    const std::string all = servers->requests();
    const std::string key = R"("path": "/cache/)" + name + "\"";
    std::size_t start = 0;
    for (std::size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
      const std::string line = all.substr(start, end - start);
      if (line.find(key) != std::string::npos) {
        lines.push_back(line);
      }
      start = end + 1;
    }
    return lines;
  }

  [[nodiscard]] RunOptions environment(std::vector<std::string> extra = {}) const {
    RunOptions options;
    options.unsetEnv = {"HTTP_PROXY",
                        "http_proxy",
                        "HTTPS_PROXY",
                        "https_proxy",
                        "NO_PROXY",
                        "no_proxy",
                        "TARNWICK_PAC_CACHE_STALE"};
    options.extraEnv = {"TARNWICK_PAC_CACHE=" + cacheDir_};
    for (std::string& e : extra) {
      options.extraEnv.push_back(std::move(e));
    }
    return options;
  }
  /// One lookup of `pacFile` with the cache on.
  [[nodiscard]] std::string lookup(const std::string& pacFile,
                                   std::vector<std::string> extra = {}) const {
    return run({kTarnwick, "-pacFile", pacFile, "-url", kUrl}, environment(std::move(extra))).out;
  }
  /// The entry files of the cache, read whole.
  /// The path of the one fetched script kept.
  [[nodiscard]] std::string entryPath() const {
    for (const auto& file : fs::directory_iterator(cacheDir_)) {
      if (file.is_regular_file()) {
        return file.path().string();
      }
    }
    return {};
  }

  [[nodiscard]] std::vector<std::string> entries() const {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& file : fs::directory_iterator(cacheDir_, ignored)) {
      // The fetched scripts, not the subdirectory of compiled ones.
      if (file.is_regular_file()) {
        found.push_back(testing_support::readFile(file.path().string()));
      }
    }
    return found;
  }

  /// The names of what the cache directory holds besides the subdirectory
  /// of compiled scripts, sorted.
  [[nodiscard]] std::vector<std::string> entryNames() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& file : fs::directory_iterator(cacheDir_, ignored)) {
      if (file.path().filename() != "compiled") {
        names.push_back(file.path().filename().string());
      }
    }
    std::ranges::sort(names);
    return names;
  }

  testing_support::TempDir scratch_;
  std::string cacheDir_;
};

const std::string kProxyA = "PROXY 10.0.0.7:3128";
const std::string kProxyB = "PROXY 10.0.0.8:3128";

TEST_F(Cache, AFreshEntryIsUsedWithoutARequestByBothPrograms) {
  serve("fresh", setting(kProxyA, {"Cache-Control: max-age=3600"}));
  EXPECT_EQ(lookup(address("fresh")), proxyReport(kProxyA));
  EXPECT_EQ(requestsFor("fresh").size(), 1U);
  // What the server says now no longer matters while the entry is fresh.
  serve("fresh", setting(kProxyB, {"Cache-Control: max-age=3600"}));
  EXPECT_EQ(lookup(address("fresh")), proxyReport(kProxyA));
  const auto batch =
      run({kBatch, "-pacFile", address("fresh"), "-urls", "/dev/null"}, environment());
  EXPECT_EQ(batch.exitStatus, 0);
  EXPECT_EQ(requestsFor("fresh").size(), 1U);
#if defined(__linux__)
  // Nor is libcurl loaded for it: a fresh entry costs what a file costs.
  const auto loads =
      run({kTarnwick, "-pacFile", address("fresh"), "-url", kUrl}, environment({"LD_DEBUG=libs"}));
  EXPECT_EQ(loads.out, proxyReport(kProxyA));
  EXPECT_NE(loads.err.find("calling init"), std::string::npos);
  EXPECT_EQ(loads.err.find("libcurl"), std::string::npos);
#endif
  // The directory was made for the running user alone.
  struct stat st {};
  ASSERT_EQ(::stat(cacheDir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777U, 0700U);
}

TEST_F(Cache, AStaleEntryIsRevalidatedWithItsValidators) {
  const std::string etag = "ETag: \"v1\"";
  const std::string modified = "Last-Modified: Wed, 16 Dec 2026 09:00:00 GMT";
  struct Case {
    std::string name;
    std::vector<std::string> headers;
  };
  const Case cases[] = {
      {"max-age-0", {"Cache-Control: max-age=0", etag, modified}},
      {"no-freshness", {etag, modified}},
      {"no-cache", {"Cache-Control: no-cache, max-age=3600", etag, modified}},
      {"expired", {"Expires: Wed, 16 Dec 2026 08:00:00 GMT", etag, modified}},
  };
  for (const Case& c : cases) {
    serve(c.name, setting(kProxyA, c.headers));
    EXPECT_EQ(lookup(address(c.name)), proxyReport(kProxyA)) << c.name;
    // The body changes but the validators still match: 304, the kept text.
    serve(c.name, setting(kProxyB, c.headers));
    EXPECT_EQ(lookup(address(c.name)), proxyReport(kProxyA)) << c.name;
    const auto requests = requestsFor(c.name);
    ASSERT_EQ(requests.size(), 2U) << c.name;
    EXPECT_EQ(requests[0].find("if-none-match"), std::string::npos);
    EXPECT_NE(requests[1].find(R"("if-none-match": "\"v1\"")"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find(R"("if-modified-since": "Wed, 16 Dec 2026 09:00:00 GMT")"),
              std::string::npos)
        << requests[1];
  }
}

TEST_F(Cache, NotModifiedRefreshesTheEntryAndOkReplacesIt) {
  const std::vector<std::string> stale = {"Cache-Control: max-age=0", "ETag: \"v1\""};
  serve("refresh", setting(kProxyA, stale));
  EXPECT_EQ(lookup(address("refresh")), proxyReport(kProxyA));
  // A 304 that brings a max-age makes the kept text fresh again.
  serve("refresh", setting(kProxyB, {"Cache-Control: max-age=3600", "ETag: \"v1\""}));
  EXPECT_EQ(lookup(address("refresh")), proxyReport(kProxyA));
  EXPECT_EQ(lookup(address("refresh")), proxyReport(kProxyA));
  EXPECT_EQ(requestsFor("refresh").size(), 2U);

  serve("replace", setting(kProxyA, stale));
  EXPECT_EQ(lookup(address("replace")), proxyReport(kProxyA));
  serve("replace", setting(kProxyB, {"Cache-Control: max-age=0", "ETag: \"v2\""}));
  EXPECT_EQ(lookup(address("replace")), proxyReport(kProxyB));
  // The new text is what is kept now: with the server gone silent it stands in.
  serve("replace", "?mode=close");
  EXPECT_EQ(lookup(address("replace")), proxyReport(kProxyB));
  const auto requests = requestsFor("replace");
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_NE(requests[2].find(R"("if-none-match": "\"v2\"")"), std::string::npos) << requests[2];
}

TEST_F(Cache, NoStoreIsNeverKept) {
  serve("no-store", setting(kProxyA, {"Cache-Control: no-store, max-age=3600"}));
  EXPECT_EQ(lookup(address("no-store")), proxyReport(kProxyA));
  EXPECT_TRUE(entries().empty());
  serve("no-store", setting(kProxyB, {"Cache-Control: no-store"}));
  EXPECT_EQ(lookup(address("no-store")), proxyReport(kProxyB));
  EXPECT_EQ(requestsFor("no-store").size(), 2U);
  EXPECT_TRUE(entries().empty());
}

// When the fetch fails, a kept text stands in for a while; beyond that, or
// without one, the failure reads exactly as without the cache.
TEST_F(Cache, AKeptTextStandsInForAFailedFetchWithinTheStaleWindow) {
  // A server of its own, so that it can go down.
  testing_support::TempDir logs;
  testing_support::Background server;
  std::string ports;
  ASSERT_TRUE(
      server.start({"python3", std::string(TARNWICK_SOURCE_DIR) + "/tests/support/pac_server.py",
                    "--log", logs.path() + "/requests.log"},
                   &ports));
  const int own = testing_support::intAfter(ports, "http");
  ASSERT_NE(own, 0) << ports;
  const std::string pacFile = "http://127.0.0.1:" + std::to_string(own) + "/cache/down";
  ASSERT_EQ(testing_support::httpGet(
                own, "/cache/set/down" + setting(kProxyA, {"Cache-Control: max-age=0"})),
            "set\n");
  EXPECT_EQ(lookup(pacFile), proxyReport(kProxyA));

  // An error status, and a connection closed without an answer.
  ASSERT_EQ(testing_support::httpGet(own, "/cache/set/down" + setting(kProxyB, {}, "&status=500")),
            "set\n");
  EXPECT_EQ(lookup(pacFile), proxyReport(kProxyA));
  ASSERT_EQ(testing_support::httpGet(own, "/cache/set/down?mode=close"), "set\n");
  EXPECT_EQ(lookup(pacFile), proxyReport(kProxyA));

  // No server at all.
  server.stop();
  EXPECT_EQ(lookup(pacFile), proxyReport(kProxyA));
  RunOptions withoutCache = environment();
  withoutCache.extraEnv.clear();
  const std::string refused = run({kTarnwick, "-pacFile", pacFile, "-url", kUrl}, withoutCache).out;
  EXPECT_EQ(refused, report("", "error parsing a pac file: Get \\\"" + pacFile +
                                    "\\\": connection refused"));
  // Beyond the window the failure is reported as without the cache.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(lookup(pacFile, {"TARNWICK_PAC_CACHE_STALE=1"}), refused);
  EXPECT_EQ(lookup(pacFile, {"TARNWICK_PAC_CACHE_STALE=3600"}), proxyReport(kProxyA));
}

TEST_F(Cache, TheErrorStatusBodyRunsAsWithoutTheCacheWhenNothingIsKept) {
  serve("error-only", setting(kProxyB, {"Cache-Control: max-age=3600"}, "&status=500"));
  EXPECT_EQ(lookup(address("error-only")), proxyReport(kProxyB));
  EXPECT_EQ(lookup(address("error-only")), proxyReport(kProxyB));
  EXPECT_EQ(requestsFor("error-only").size(), 2U);  // only a 200 is kept
  EXPECT_TRUE(entries().empty());
}

TEST_F(Cache, APasswordIsNeverWritten) {
  serve("secret", setting(kProxyA, {"Cache-Control: max-age=3600"}));
  const std::string pacFile =
      "http://user:hunter2-secret@127.0.0.1:" + std::to_string(port()) + "/cache/secret";
  EXPECT_EQ(lookup(pacFile), proxyReport(kProxyA));
  EXPECT_EQ(lookup(pacFile), proxyReport(kProxyA));
  EXPECT_EQ(requestsFor("secret").size(), 1U);
  const auto kept = entries();
  ASSERT_EQ(kept.size(), 1U);
  const auto grep = run({"/usr/bin/grep", "-r", "-l", "hunter2", cacheDir_});
  EXPECT_EQ(grep.exitStatus, 1) << grep.out;  // nothing found
  EXPECT_EQ(kept[0].find("hunter2"), std::string::npos);
  EXPECT_NE(kept[0].find("user:***@"), std::string::npos);
}

// Anyone who could write a kept script could choose a host's proxy: a
// directory or entry that others may write, or that another user owns, is
// not used at all.
TEST_F(Cache, DirectoriesAndEntriesOthersCouldWriteAreNotUsed) {
  serve("guarded", setting(kProxyA, {"Cache-Control: max-age=3600"}));
  ASSERT_EQ(::mkdir(cacheDir_.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(cacheDir_.c_str(), 0770), 0);
  EXPECT_EQ(lookup(address("guarded")), proxyReport(kProxyA));
  EXPECT_TRUE(entries().empty());

  ASSERT_EQ(::chmod(cacheDir_.c_str(), 0700), 0);
  EXPECT_EQ(lookup(address("guarded")), proxyReport(kProxyA));
  ASSERT_EQ(entries().size(), 1U);
  const std::string entry = entryPath();
  ASSERT_EQ(::chmod(entry.c_str(), 0622), 0);
  serve("guarded", setting(kProxyB, {"Cache-Control: max-age=3600"}));
  EXPECT_EQ(lookup(address("guarded")), proxyReport(kProxyB));  // fetched, not read
  EXPECT_EQ(requestsFor("guarded").size(), 3U);

  if (::geteuid() == 0) {  // only root can give a directory away
    ASSERT_EQ(::chmod(entry.c_str(), 0600), 0);
    ASSERT_EQ(::chown(cacheDir_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(lookup(address("guarded")), proxyReport(kProxyB));
    EXPECT_EQ(requestsFor("guarded").size(), 4U);
    ASSERT_EQ(::chown(cacheDir_.c_str(), 0, 0), 0);
  }
}

TEST_F(Cache, ManyRunsAtOnceLeaveOneWholeEntry) {
  serve("crowd", setting(kProxyA, {"Cache-Control: max-age=0", "ETag: \"c\""}));
  std::vector<std::vector<std::string>> commands(
      20, {kTarnwick, "-pacFile", address("crowd"), "-url", kUrl});
  const auto ran = testing_support::runAll(commands, environment(), 20);
  for (const auto& r : ran) {
    EXPECT_EQ(r.out, proxyReport(kProxyA));
  }
  // One entry, no leftovers; and it reads back whole: with the server gone
  // silent, it still answers.
  EXPECT_EQ(entries().size(), 1U);
  serve("crowd", "?mode=close");
  EXPECT_EQ(lookup(address("crowd")), proxyReport(kProxyA));
}

TEST_F(Cache, ADamagedEntryIsIgnoredAndReplaced) {
  serve("damaged", setting(kProxyA, {"Cache-Control: max-age=3600"}));
  EXPECT_EQ(lookup(address("damaged")), proxyReport(kProxyA));
  const std::string entry = entryPath();
  const std::string whole = testing_support::readFile(entry);
  fs::resize_file(entry, whole.size() - 10);  // cut short, as by a full disk
  serve("damaged", setting(kProxyB, {"Cache-Control: max-age=3600"}));
  EXPECT_EQ(lookup(address("damaged")), proxyReport(kProxyB));
  EXPECT_EQ(lookup(address("damaged")), proxyReport(kProxyB));  // the new entry is whole
  EXPECT_EQ(requestsFor("damaged").size(), 2U);
}

// Something other than a file where an entry belongs is damage too: never
// opened (a FIFO would keep the run waiting for a writer forever), and
// replaced by the script fetched in its place.
TEST_F(Cache, AnythingButAFileAtAnEntrysNameIsFetchedOverAndReplaced) {
  for (const testing_support::NotAFile& kind : testing_support::notFiles()) {
    SCOPED_TRACE(kind.kind);
    const std::string name = "odd-" + kind.kind;
    serve(name, setting(kProxyA, {"Cache-Control: max-age=3600"}));
    const std::vector<std::string> before = entryNames();
    EXPECT_EQ(lookup(address(name)), proxyReport(kProxyA));
    std::vector<std::string> after = entryNames();
    ASSERT_EQ(after.size(), before.size() + 1);
    std::string entry;
    for (const std::string& kept : after) {
      if (std::ranges::find(before, kept) == before.end()) {
        entry = cacheDir_ + "/" + kept;
      }
    }
    serve(name, setting(kProxyB, {"Cache-Control: max-age=3600"}));
    bool made = true;
    for (const std::string& program : {kTarnwick, kBatch}) {
      SCOPED_TRACE(program);
      ASSERT_TRUE(fs::remove(entry));
      made = kind.make(entry);
      if (!made) {
        ASSERT_EQ(kind.kind, "device") << std::strerror(errno);
        break;  // this user may not make devices
      }
      RunOptions options = environment();
      options.timeout = std::chrono::seconds(20);  // far below the 30 s the script gets
      const auto ran = program == kTarnwick
                           ? run({kTarnwick, "-pacFile", address(name), "-url", kUrl}, options)
                           : run({kBatch, "-pacFile", address(name), "-urls",
                                  scratch_.file("urls.txt", kUrl + "\n")},
                                 options);
      EXPECT_FALSE(ran.timedOut);
      EXPECT_EQ(ran.exitStatus, 0) << ran.err;
      EXPECT_NE(ran.out.find(R"("Error":"")"), std::string::npos) << ran.out;
      EXPECT_NE(ran.out.find("10.0.0.8:3128"), std::string::npos) << ran.out;
      // A whole entry in its place.
      struct stat st {};
      ASSERT_EQ(::lstat(entry.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777U, 0600U);
    }
    if (!made) {
      continue;
    }
    // The fresh entry is used now, without a request.
    EXPECT_EQ(lookup(address(name)), proxyReport(kProxyB));
    EXPECT_EQ(requestsFor(name).size(), 3U);
  }
}

/// The "Trace" lists of a run's reports, one per line.
std::vector<std::string> traces(const std::string& out) {
  std::vector<std::string> found;
  std::size_t start = 0;
  for (std::size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
    const std::string line = out.substr(start, end - start);
    const std::size_t at = line.find(R"("Trace":)");
    found.push_back(at == std::string::npos ? "no trace in " + line
                                            : line.substr(at + 8, line.size() - at - 9));
    start = end + 1;
  }
  return found;
}

// With -trace, the first report says where the script came from; when the
// load failed, every report does.
TEST_F(Cache, TheTraceSaysWhereTheScriptCameFrom) {
  struct Case {
    std::string what;
    std::string pacFile;
    std::string setUp;  // how the resource answers from now on, when not empty
    bool cached;        // TARNWICK_PAC_CACHE set
    std::string first;  // the first report's trace
    std::string second;
  };
  const std::string file =
      scratch_.file("local.pac", "function FindProxyForURL(u, h) { return \"" + kProxyA + "\"; }");
  const std::string fresh = setting(kProxyA, {"Cache-Control: max-age=3600"});
  const std::string stale = setting(kProxyA, {"Cache-Control: max-age=0", "ETag: \"o1\""});
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing_support::freePort());
  const std::string get = R"(Get \")" + address("origin-stale") + R"(\": )";
  const Case cases[] = {
      {"a file", file, "", true, R"([{"Load":"file","Engine":"duktape"}])", "[]"},
      {"no cache", address("origin-fresh"), fresh, false,
       R"([{"Load":"fetched","Status":200,"Engine":"duktape"}])", "[]"},
      {"first fetch", address("origin-fresh"), "", true,
       R"([{"Load":"fetched","Status":200,"Engine":"duktape"}])", "[]"},
      {"fresh", address("origin-fresh"), "", true,
       R"([{"Load":"cache","State":"fresh","Engine":"duktape"}])", "[]"},
      {"first fetch", address("origin-stale"), stale, true,
       R"([{"Load":"fetched","Status":200,"Engine":"duktape"}])", "[]"},
      {"revalidated", address("origin-stale"), "", true,
       R"([{"Load":"cache","State":"revalidated","Status":304,"Engine":"duktape"}])", "[]"},
      {"stale", address("origin-stale"), setting(kProxyB, {}, "&status=500"), true,
       R"([{"Load":"cache","State":"stale","Reason":")" + get +
           R"(the server answered 500","Engine":"duktape"}])",
       "[]"},
      {"failed", refused + "/x.pac", "", true,
       R"([{"Load":"fetched","Engine":"duktape"},{"Failure":"error parsing a pac file: Get \")" +
           refused + R"(/x.pac\": connection refused"}])",
       R"([{"Load":"fetched","Engine":"duktape"},{"Failure":"error parsing a pac file: Get \")" +
           refused + R"(/x.pac\": connection refused"}])"},
  };
  const testing_support::TempDir dir;
  const std::string urls = dir.file("urls.txt", kUrl + "\n" + kUrl + "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + " " + c.pacFile);
    if (!c.setUp.empty()) {
      serve(c.pacFile.substr(c.pacFile.rfind('/') + 1), c.setUp);
    }
    RunOptions options = environment();
    if (!c.cached) {
      options.extraEnv.clear();
      options.unsetEnv.emplace_back("TARNWICK_PAC_CACHE");
    }
    const auto ran = run({kBatch, "-pacFile", c.pacFile, "-trace", "-urls", urls}, options);
    // A script that did not load ends the run with status 4.
    EXPECT_EQ(ran.exitStatus, c.second == "[]" ? 0 : 4) << ran.err;
    EXPECT_EQ(traces(ran.out), (std::vector<std::string>{c.first, c.second})) << ran.out;
  }
}

// Under a time bound, a kept copy still stands in for a server that answers
// too late: the fetch gives up early enough for the copy to run in time (a
// quarter of the bound, at most a second: of 4 s, the last second, which a
// busy machine needs).
TEST_F(Cache, UnderATimeoutAKeptCopyStandsInForAFetchThatTakesTooLong) {
  serve("late", setting(kProxyA, {"Cache-Control: max-age=0", "ETag: \"l1\""}));
  EXPECT_EQ(lookup(address("late")), proxyReport(kProxyA));
  serve("late", setting(kProxyB, {"Cache-Control: max-age=0", "ETag: \"l2\""}, "&delay=10"));
  const testing_support::TempDir dir;
  const auto ran = run({kBatch, "-pacFile", address("late"), "-timeout", "4s", "-trace", "-urls",
                        dir.file("urls.txt", kUrl + "\n")},
                       environment());
  EXPECT_EQ(ran.exitStatus, 0) << ran.err;
  EXPECT_EQ(
      ran.out,
      R"({"URL":"http://www.example.com/","Proxy":{"http":"http://10.0.0.7:3128","https":"http://10.0.0.7:3128"},"Error":"","Answer":"PROXY 10.0.0.7:3128","Entries":["http://10.0.0.7:3128"],"Trace":[{"Load":"cache","State":"stale","Reason":"Get \")" +
          address("late") + R"(\": the fetch timed out after 3s","Engine":"duktape"}]})" + "\n");
  // The bound and a margin for a busy machine: the server answers only
  // after 10 s.
  EXPECT_LT(ran.elapsed, std::chrono::milliseconds(8000));
  // Without a kept copy the fetch has the whole bound, and its failure names it.
  const auto none = run({kBatch, "-pacFile", address("late") + "?other", "-timeout", "1s", "-urls",
                         dir.file("urls.txt", kUrl + "\n")},
                        environment());
  EXPECT_NE(none.out.find(R"("Error":"error parsing a pac file: Get \")" + address("late") +
                          R"(?other\": the fetch timed out after 1s")"),
            std::string::npos)
      << none.out;
}

// A cache setting that cannot work as set is one line on tarnwick-batch's
// standard error, and the run goes on as without it; tarnwick says nothing.
// Neither makes anything but the directory itself: not in the working
// directory for a relative name, not the missing directories above it.
TEST_F(Cache, UnusableSettingsAreReportedByTheBatchProgramOnly) {
  struct Case {
    std::string what;
    std::string directory;  // under the scratch directory; empty: no cache
    std::string stale;      // TARNWICK_PAC_CACHE_STALE; "unset" leaves it unset
    std::string err;        // tarnwick-batch's standard error; %s: the directory, %r: the scratch
    bool underScratch = true;  // false: `directory` as given
  };
  const std::string root = scratch_.path();
  ASSERT_EQ(::mkdir((root + "/own").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root + "/shared").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((root + "/shared").c_str(), 0770), 0);
  ASSERT_EQ(::mkdir((root + "/open").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((root + "/open").c_str(), 01777), 0);
  static_cast<void>(scratch_.file("plain", "not a directory"));
  std::vector<Case> cases = {
      {"usable", "own", "60", ""},
      {"made when first used", "missing", "unset", ""},
      {"a missing parent", "absent/cache", "unset",
       "tarnwick-batch: TARNWICK_PAC_CACHE: \"%s\" cannot be made: \"%r/absent\" does not "
       "exist; the cache is not used\n"},
      {"a missing parent under /proc", "/proc/nope/x", "unset",
       "tarnwick-batch: TARNWICK_PAC_CACHE: \"/proc/nope/x\" cannot be made: \"/proc/nope\" does "
       "not exist; the cache is not used\n",
       false},
      {"under a home the shell never saw", "~/x", "unset",
       "tarnwick-batch: TARNWICK_PAC_CACHE: \"~/x\" is not an absolute path; the cache is not "
       "used\n",
       false},
      {"relative", "cache", "unset",
       "tarnwick-batch: TARNWICK_PAC_CACHE: \"cache\" is not an absolute path; the cache is not "
       "used\n",
       false},
      {"empty stale window", "own", "", ""},
      {"stale window not a number", "own", "abc",
       "tarnwick-batch: TARNWICK_PAC_CACHE_STALE: \"abc\" is not a whole number of seconds; "
       "using 86400\n"},
      {"negative stale window", "", "-5",
       "tarnwick-batch: TARNWICK_PAC_CACHE_STALE: \"-5\" is not a whole number of seconds; "
       "using 86400\n"},
      {"group may write", "shared", "unset",
       "tarnwick-batch: TARNWICK_PAC_CACHE: \"%s\" may be written by its group or others "
       "(mode 0770); the cache is not used\n"},
      {"a file", "plain", "unset",
       "tarnwick-batch: TARNWICK_PAC_CACHE: \"%s\" is not a directory; the cache is not used\n"},
      {"below a file", "plain/cache", "unset",
       "tarnwick-batch: TARNWICK_PAC_CACHE: \"%s\": Not a directory; the cache is not used\n"},
      {"both", "open", "1h",
       "tarnwick-batch: TARNWICK_PAC_CACHE_STALE: \"1h\" is not a whole number of seconds; "
       "using 86400\n"
       "tarnwick-batch: TARNWICK_PAC_CACHE: \"%s\" may be written by its group or others "
       "(mode 1777); the cache is not used\n"},
  };
  if (::geteuid() == 0) {  // only root can give a directory away
    ASSERT_EQ(::mkdir((root + "/theirs").c_str(), 0700), 0);
    ASSERT_EQ(::chown((root + "/theirs").c_str(), 65534, 65534), 0);
    cases.push_back({"another user's", "theirs", "unset",
                     "tarnwick-batch: TARNWICK_PAC_CACHE: \"%s\" is not the running user's own; "
                     "the cache is not used\n"});
  }
  const std::string script =
      scratch_.file("local.pac", "function FindProxyForURL(u, h) { return \"" + kProxyA + "\"; }");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string directory =
        c.directory.empty() || !c.underScratch ? c.directory : root + "/" + c.directory;
    RunOptions options = environment();
    options.extraEnv = {"TARNWICK_PAC_CACHE=" + directory};
    if (c.stale != "unset") {
      options.extraEnv.push_back("TARNWICK_PAC_CACHE_STALE=" + c.stale);
    }
    std::string expected = c.err;
    for (const auto& [mark, value] : {std::pair{"%s", directory}, std::pair{"%r", root}}) {
      for (std::size_t at = expected.find(mark); at != std::string::npos;
           at = expected.find(mark, at + value.size())) {
        expected.replace(at, 2, value);
      }
    }
    // Both programs run in an empty working directory of their own.
    const testing_support::TempDir dir;
    const std::string urls = dir.file("urls.txt", kUrl + "\n");
    const std::string work = dir.path() + "/work";
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    const auto in = [&work](std::vector<std::string> argv) {
      argv.insert(argv.begin(), {"/bin/sh", "-c", R"(cd "$0" && exec "$@")", work});
      return argv;
    };
    const auto batch = run(in({kBatch, "-pacFile", script, "-urls", urls}), options);
    EXPECT_EQ(batch.exitStatus, 0);
    EXPECT_EQ(batch.err, expected);
    EXPECT_NE(batch.out.find(R"("Error":"","Answer":")" + kProxyA + "\""), std::string::npos)
        << batch.out;
    const auto single = run(in({kTarnwick, "-pacFile", script, "-url", kUrl}), options);
    EXPECT_EQ(single.exitStatus, 0);
    EXPECT_EQ(single.err, "");
    EXPECT_EQ(single.out, proxyReport(kProxyA));
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_FALSE(fs::exists(root + "/absent"));
  }
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((root + "/theirs").c_str(), 0, 0), 0);
  }
}

TEST_F(Cache, FilesAreNeverCached) {
  const std::string script =
      scratch_.file("local.pac", "function FindProxyForURL(u, h) { return \"" + kProxyA + "\"; }");
  EXPECT_EQ(lookup(script), proxyReport(kProxyA));
  EXPECT_TRUE(entries().empty());
}

}  // namespace
