// A script's memory as it is read: a fetched body or a file past the limit
// of what the engine may hold is refused with no more than that limit in
// memory, each program run as a
// process against the real test server, its peak resident memory read from
// the system when it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/process.h"
#include "support/report.h"
#include "support/servers.h"
#include "support/temp_dir.h"

namespace {

using testing_support::report;
using testing_support::run;
using testing_support::RunOptions;

const std::string kBinary = TARNWICK_BINARY;
const std::string kBatch = TARNWICK_BATCH_BINARY;

class FetchedBody : public testing_support::ServersTest {
 protected:
  static std::string base() { return "http://127.0.0.1:" + std::to_string(servers->http); }
};

// A body larger than the engine may hold (256 MiB) is refused with no more
// than that limit in memory, plus 32 MiB for the rest of the program: one
// that never ends, plain or gzip-encoded (a few KiB on the wire for each
// MiB), and one under a Content-Length of 1 GiB, for both programs.
TEST_F(FetchedBody, PastTheLimitIsRefusedWithinTheLimitOfMemory) {
  constexpr long long kMiB = 1LL << 20U;
  constexpr long long kMostResident = 256 * kMiB + 32 * kMiB;
  const testing_support::TempDir dir;
  const std::string urls = dir.file("urls", "http://www.example.com/\n");
  for (const char* path : {"/endless.pac", "/endless-gzip.pac", "/lying-length.pac"}) {
    const std::string address = base() + path;
    const std::string error = "error parsing a pac file: Get \\\"" + address +
                              "\\\": the response body is larger than 256 MiB";
    RunOptions options;
    options.unsetEnv = {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
    options.timeout = std::chrono::minutes(3);  // 256 MiB through a busy machine
    const auto single =
        run({kBinary, "-pacFile", address, "-url", "http://www.example.com/"}, options);
    EXPECT_EQ(single.out, report("", error)) << path;
    const auto batch = run({kBatch, "-pacFile", address, "-urls", urls}, options);
    EXPECT_EQ(batch.out, R"({"URL":"http://www.example.com/","Proxy":{},"Error":")" + error +
                             R"(","Answer":"","Entries":[]})"
                             "\n")
        << path;
    // The sanitizers hold freed memory back a while and add their own.
    if (!testing_support::kSanitized) {
      EXPECT_LE(single.peakResidentBytes, kMostResident)
          << path << ": tarnwick held " << single.peakResidentBytes / kMiB << " MiB";
      EXPECT_LE(batch.peakResidentBytes, kMostResident)
          << path << ": tarnwick-batch held " << batch.peakResidentBytes / kMiB << " MiB";
    }
  }
}

// The same for a file that never ends, a device: read into blocks, never
// into one buffer grown by doubling. (A regular file is read into one
// buffer of its size.)
TEST(ReadFile, AnEndlessFileIsRefusedWithinTheLimitOfMemory) {
  constexpr long long kMiB = 1LL << 20U;
  constexpr long long kMostResident = 256 * kMiB + 32 * kMiB;
  const testing_support::TempDir dir;
  const std::string urls = dir.file("urls", "http://www.example.com/\n");
  const std::string error =
      "error parsing a pac file: the script is too large for the engine: larger than its memory "
      "budget of 256 MiB";
  RunOptions options;
  options.timeout = std::chrono::minutes(3);  // 256 MiB through a busy machine
  const auto single =
      run({kBinary, "-pacFile", "/dev/zero", "-url", "http://www.example.com/"}, options);
  EXPECT_EQ(single.out, report("", error));
  const auto batch = run({kBatch, "-pacFile", "/dev/zero", "-urls", urls}, options);
  EXPECT_EQ(batch.out, R"({"URL":"http://www.example.com/","Proxy":{},"Error":")" + error +
                           R"(","Answer":"","Entries":[]})"
                           "\n");
  if (!testing_support::kSanitized) {
    EXPECT_LE(single.peakResidentBytes, kMostResident)
        << "tarnwick held " << single.peakResidentBytes / kMiB << " MiB";
    EXPECT_LE(batch.peakResidentBytes, kMostResident)
        << "tarnwick-batch held " << batch.peakResidentBytes / kMiB << " MiB";
  }
}

}  // namespace
