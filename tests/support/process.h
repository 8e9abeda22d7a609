// Runs a program as a child process, the way a host program runs tarnwick,
// and collects what it wrote and how it ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/sanitizers.h"

extern char** environ;  // NOLINT(readability-identifier-naming)

namespace testing_support {

/// True in a build with AddressSanitizer, whose runs are slower and whose leak
/// check at exit takes time of its own.
inline constexpr bool kSanitized = kAddressSanitizer;

struct Ran {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timedOut = false;
  std::chrono::milliseconds elapsed{0};
  long long peakResidentBytes = 0;  // the child's largest resident set (from `run`)
};

struct RunOptions {
  std::vector<std::string> extraEnv;  // NAME=value, added to (or replacing in) the environment
  std::vector<std::string> unsetEnv;  // names removed from the environment
  std::chrono::milliseconds timeout{60000};
  bool closeStdoutEarly = false;        // close the reading end before the child writes
  std::string stdinPath = "/dev/null";  // the file the child reads as standard input
  // Instead of a pipe to the parent: the file the child writes as standard
  // output (such as /dev/full), or, with kClosed, no standard output at all.
  std::optional<std::string> stdoutPath;
};

/// For `RunOptions::stdoutPath`: the child starts with standard output closed.
inline const std::string kClosed = "<closed>";

/// `strings` as the NULL-terminated array of C strings that exec and spawn
/// take; the array views `strings`, which must outlive it.
inline std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

/// This process's environment with `options.unsetEnv` removed and
/// `options.extraEnv` added (replacing variables of the same name).
inline std::vector<std::string> childEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const std::string& u : options.unsetEnv) drop = drop || u == name;
    for (const std::string& x : options.extraEnv) drop = drop || x.substr(0, x.find('=')) == name;
    if (!drop) env.push_back(entry);
  }
  for (const std::string& x : options.extraEnv) env.push_back(x);
  return env;
}

inline Ran run(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  const std::vector<std::string> env = childEnvironment(options);

  std::vector<char*> cargv = cStrings(argv);
  std::vector<char*> cenv = cStrings(env);

  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  posix_spawn_file_actions_addopen(&actions, 0, options.stdinPath.c_str(), O_RDONLY, 0);
  if (options.stdoutPath == kClosed) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (options.stdoutPath) {
    posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath->c_str(), O_WRONLY, 0);
  }
  if (options.closeStdoutEarly || options.stdoutPath) close(outPipe[0]);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  Ran ran;
  if (spawned != 0) {
    ran.err = std::string("spawn failed: ") + std::strerror(spawned);
    return ran;
  }
  std::vector<pollfd> fds;
  if (!options.closeStdoutEarly && !options.stdoutPath) fds.push_back({outPipe[0], POLLIN, 0});
  fds.push_back({errPipe[0], POLLIN, 0});
  const auto deadline = start + options.timeout;
  while (!fds.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ran.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    for (std::size_t i = 0; i < fds.size();) {
      if (fds[i].revents != 0) {
        char buffer[65536];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          (fds[i].fd == errPipe[0] ? ran.err : ran.out).append(buffer, static_cast<size_t>(n));
        } else {
          close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<long>(i));
          continue;
        }
      }
      ++i;
    }
  }
  for (const pollfd& f : fds) close(f.fd);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
#if defined(__APPLE__)
  ran.peakResidentBytes = static_cast<long long>(usage.ru_maxrss);  // bytes there
#else
  ran.peakResidentBytes = static_cast<long long>(usage.ru_maxrss) * 1024;  // KiB
#endif
  ran.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (WIFEXITED(status)) {
    ran.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    ran.signal = WTERMSIG(status);
  }
  return ran;
}

// ---- Several children at once ----

/// Runs every command line of `commands`, at most `parallel` of them at a time,
/// each with `options` (its timeout counted from its own start), and gives what
/// each did, in the order of `commands`. The pipes are not inherited by the
/// other children, so each child's output ends when that child does.
inline std::vector<Ran> runAll(const std::vector<std::vector<std::string>>& commands,
                               const RunOptions& options = {}, std::size_t parallel = 2) {
  const std::vector<std::string> env = childEnvironment(options);
  std::vector<char*> cenv = cStrings(env);

  struct Child {
    std::size_t index = 0;
    pid_t pid = 0;
    int out = -1;
    int err = -1;
    std::chrono::steady_clock::time_point start;
  };
  std::vector<Ran> results(commands.size());
  std::vector<Child> running;
  std::size_t next = 0;
  if (parallel == 0) parallel = 1;

  const auto startNext = [&]() {
    const std::size_t index = next++;
    const std::vector<std::string>& argv = commands[index];
    std::vector<char*> cargv = cStrings(argv);
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0) {
      results[index].err = "pipe failed";
      return;
    }
    if (pipe(errPipe) != 0) {
      close(outPipe[0]);
      close(outPipe[1]);
      results[index].err = "pipe failed";
      return;
    }
    for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the child's 1 and 2 only.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, options.stdinPath.c_str(), O_RDONLY, 0);
    Child child;
    child.index = index;
    child.start = std::chrono::steady_clock::now();
    const int spawned =
        posix_spawn(&child.pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
      close(outPipe[0]);
      close(errPipe[0]);
      results[index].err = std::string("spawn failed: ") + std::strerror(spawned);
      return;
    }
    child.out = outPipe[0];
    child.err = errPipe[0];
    running.push_back(child);
  };

  const auto finish = [&](Child& child, bool timedOut) {
    Ran& ran = results[child.index];
    if (timedOut) {
      ran.timedOut = true;
      kill(child.pid, SIGKILL);
    }
    if (child.out >= 0) close(child.out);
    if (child.err >= 0) close(child.err);
    int status = 0;
    waitpid(child.pid, &status, 0);
    ran.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - child.start);
    if (WIFEXITED(status)) {
      ran.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      ran.signal = WTERMSIG(status);
    }
  };

  while (next < commands.size() || !running.empty()) {
    while (next < commands.size() && running.size() < parallel) startNext();
    if (running.empty()) continue;
    std::vector<pollfd> fds;
    std::vector<std::pair<std::size_t, bool>> owners;  // child, is stdout
    auto wait = std::chrono::milliseconds::max();
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < running.size(); ++i) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          running[i].start + options.timeout - now);
      wait = std::min(wait, left);
      if (running[i].out >= 0) {
        fds.push_back({running[i].out, POLLIN, 0});
        owners.emplace_back(i, true);
      }
      if (running[i].err >= 0) {
        fds.push_back({running[i].err, POLLIN, 0});
        owners.emplace_back(i, false);
      }
    }
    const int timeoutMs = static_cast<int>(std::max<long long>(0, wait.count()));
    if (!fds.empty() && poll(fds.data(), fds.size(), timeoutMs) < 0) continue;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Child& child = running[owners[k].first];
      int& fd = owners[k].second ? child.out : child.err;
      char buffer[65536];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (owners[k].second ? results[child.index].out : results[child.index].err)
            .append(buffer, static_cast<size_t>(n));
      } else {
        close(fd);
        fd = -1;
      }
    }
    for (std::size_t i = 0; i < running.size();) {
      Child& child = running[i];
      const bool timedOut = std::chrono::steady_clock::now() >= child.start + options.timeout;
      if ((child.out < 0 && child.err < 0) || timedOut) {
        finish(child, timedOut && (child.out >= 0 || child.err >= 0));
        running.erase(running.begin() + static_cast<long>(i));
        continue;
      }
      ++i;
    }
  }
  return results;
}

// ---- A co-process ----

/// A child that reads lines on its standard input and answers each with a
/// line on its standard output, as a host keeps a co-process: write one line,
/// read one line. Its standard error is this process's.
class CoProcess {
 public:
  explicit CoProcess(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> cargv = cStrings(argv);
    if (posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~CoProcess() {
    close(toChild_);
    close(fromChild_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  CoProcess(const CoProcess&) = delete;
  CoProcess& operator=(const CoProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  /// Writes `question` and its line feed, then reads one line (without its
  /// line feed); empty when none comes within 10 s or the child ended.
  std::string ask(const std::string& question) {
    if (!send(question + "\n")) {
      return {};
    }
    return readLine(std::chrono::milliseconds(10'000)).value_or(std::string());
  }

  /// Writes all of `text`, leaving the child's input open.
  bool send(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = write(toChild_, text.data(), text.size());
      if (n <= 0) {
        return false;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  /// The next line the child writes (without its line feed); nothing when
  /// none comes within `within` of the last byte read, or the child ended.
  std::optional<std::string> readLine(std::chrono::milliseconds within) {
    while (true) {
      if (const std::size_t end = buffer_.find('\n', scanned_); end != std::string::npos) {
        std::string answer = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        return answer;
      }
      scanned_ = buffer_.size();
      pollfd fd{fromChild_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(within.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[65536];
      const ssize_t n = read(fromChild_, chunk, sizeof chunk);
      if (n <= 0) {
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  /// Kills the child and gives its largest resident set in bytes (0 where
  /// the system does not tell it).
  long long killForPeakResident() {
    if (pid_ <= 0) {
      return 0;
    }
    kill(pid_, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid_, &status, 0, &usage);
    pid_ = 0;
#if defined(__APPLE__)
    return static_cast<long long>(usage.ru_maxrss);  // bytes there
#else
    return static_cast<long long>(usage.ru_maxrss) * 1024;                 // KiB
#endif
  }

 private:
  pid_t pid_ = 0;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
};

}  // namespace testing_support
