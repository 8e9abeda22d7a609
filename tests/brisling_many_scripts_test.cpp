// Many scripts held at once in one process. An engine borrows a thread with
// its large stack only while it answers, so what a script holds between
// questions is its heap; a thousand of them fit in an address space of 4 GiB.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "brisling/brisling.h"
#include "support/sanitizers.h"

namespace {

using brisling::Script;

const std::string kExample = std::string(TARNWICK_SOURCE_DIR) + "/examples/proxy.pac";

// The sanitizers reserve terabytes of address space for their shadow memory
// when the process starts, so a bound on the address space would refuse every
// mapping after it: there the scripts load without one.
constexpr bool kAddressSpaceBounded =
    !testing_support::kAddressSanitizer && !testing_support::kThreadSanitizer;

constexpr rlim_t kAddressSpace = rlim_t{4} << 30U;
constexpr std::size_t kScripts = 1000;

struct Question {
  std::string url;
  std::string answer;
};

const std::vector<Question> kQuestions = {
    {"https://www.example.com/", "PROXY proxy.corp.example:3128; DIRECT"},
    {"http://intranet/", "DIRECT"},
    {"http://10.1.2.3:8080/x", "DIRECT"},
    {"http://a.dev.example.org/", "SOCKS socks.corp.example:1080"},
    {"ftp://files.example.net/", "DIRECT"},
};

// The largest address space this process had, as the system reports it.
std::string peakAddressSpace() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmPeak:")) {
      return line;
    }
  }
  return "VmPeak: not reported here";
}

// In the child: loads the scripts, keeps them all, then asks each one its
// question; writes what happened to `out` and gives the exit status.
int loadAndAsk(int out) {
  const auto say = [out](const std::string& text) {
    const std::string line = text + "\n";
    static_cast<void>(write(out, line.data(), line.size()));
  };
  if (kAddressSpaceBounded) {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max < kAddressSpace ? limit.rlim_max : kAddressSpace;
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      say("the address space could not be bounded");
      return 1;
    }
  }
  std::vector<Script> scripts;
  scripts.reserve(kScripts);
  for (std::size_t i = 0; i < kScripts; ++i) {
    brisling::Outcome<Script> script = Script::load(kExample);
    if (script.error) {
      say("script " + std::to_string(i) + " did not load: " + script.error->text());
      return 1;
    }
    scripts.push_back(std::move(script.value));
  }
  for (std::size_t i = 0; i < kScripts; ++i) {
    const Question& question = kQuestions[i % kQuestions.size()];
    const brisling::Reply reply = scripts[i].ask(question.url);
    if (reply.error || reply.answer != question.answer) {
      say("script " + std::to_string(i) + " answered '" + reply.answer + "' (" +
          reply.failure.value_or(reply.error ? reply.error->text() : "") + ") for " + question.url);
      return 1;
    }
  }
  say(std::to_string(kScripts) + " scripts loaded and answered");
  say(peakAddressSpace());
  return 0;
}

TEST(ManyScripts, AThousandLoadAndAnswerWithinFourGibibytesOfAddressSpace) {
  // A child of its own: the bound applies to the whole process, and this
  // one has started no thread yet.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeEnds[0]);
    alarm(120);  // a child that hangs ends
    _exit(loadAndAsk(pipeEnds[1]));
  }
  close(pipeEnds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n = 0; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string first = report.substr(0, report.find('\n'));
  EXPECT_EQ(first, "1000 scripts loaded and answered") << report;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The figure, for the record.
  std::cout << (kAddressSpaceBounded ? "bounded to 4 GiB; " : "not bounded (sanitizer); ")
            << report.substr(first.size() + 1);
}

}  // namespace
