// Runs a program as a child process, the way a host program runs tarnwick,
// and collects what it wrote and how it ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;  // NOLINT(readability-identifier-naming)

namespace testing_support {

struct Ran {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timedOut = false;
  std::chrono::milliseconds elapsed{0};
};

struct RunOptions {
  std::vector<std::string> extraEnv;  // NAME=value, added to (or replacing in) the environment
  std::vector<std::string> unsetEnv;  // names removed from the environment
  std::chrono::milliseconds timeout{60000};
  bool closeStdoutEarly = false;  // close the reading end before the child writes
};

inline Ran run(const std::vector<std::string>& argv, const RunOptions& options = {}) {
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

  std::vector<char*> cargv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (const std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.closeStdoutEarly) close(outPipe[0]);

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
  if (!options.closeStdoutEarly) fds.push_back({outPipe[0], POLLIN, 0});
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
  waitpid(pid, &status, 0);
  ran.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (WIFEXITED(status)) {
    ran.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    ran.signal = WTERMSIG(status);
  }
  return ran;
}

}  // namespace testing_support
