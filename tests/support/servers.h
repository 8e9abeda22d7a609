// Real servers on 127.0.0.1 for the fetch tests: our small web server (plain
// and TLS, with a certificate from a test CA made here with openssl) and a
// real forward proxy, tinyproxy, in front of it.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

extern char** environ;  // NOLINT(readability-identifier-naming)

namespace testing_support {

/// A child process that runs until the object goes away.
class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { stop(); }

  /// Starts `argv`; with `firstLine`, waits for and returns the first line it prints.
  bool start(const std::vector<std::string>& argv, std::string* firstLine = nullptr) {
    int out[2];
    int in[2];
    if (pipe(out) != 0) return false;
    if (pipe(in) != 0) return false;
    // The child reads its standard input until it closes: when this process
    // ends, however it ends, the child sees end of file and stops.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<char*> cargv = cStrings(argv);
    const int rc = posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    in_ = in[1];
    if (rc != 0) {
      close(out[0]);
      pid_ = 0;
      return false;
    }
    if (firstLine != nullptr) {
      char c = 0;
      while (read(out[0], &c, 1) == 1 && c != '\n') firstLine->push_back(c);
    }
    out_ = out[0];
    return true;
  }

  void stop() {
    if (in_ >= 0) {
      close(in_);
      in_ = -1;
    }
    if (pid_ > 0) {
      // Closing its input asks it to stop (and take its own children down);
      // a child that does not stop soon is killed.
      for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (out_ >= 0) {
      close(out_);
      out_ = -1;
    }
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  int in_ = -1;
};

inline int intAfter(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return 0;
  return std::atoi(json.c_str() + at + key.size() + 3);
}

/// A port nobody listens on at the moment.
inline int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

inline bool waitForPort(int port, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

/// The body of a plain HTTP/1.0 GET of `path` from 127.0.0.1:`port`.
inline std::string httpGet(int port, const std::string& path) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string response;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = read(s, buffer, sizeof buffer)) > 0;) {
        response.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  close(s);
  const std::size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : response.substr(body + 4);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The servers of one test suite, with their scratch directory.
class Servers {
 public:
  std::string dir;
  std::string caFile;
  std::string logFile;
  int http = 0;
  int https = 0;
  int silent = 0;
  int proxy = 0;
  std::string failure;  // why the servers could not start

  bool start() {
    char tmpl[] = "/tmp/tarnwick-servers-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return fail("mkdtemp failed");
    dir = tmpl;
    caFile = dir + "/ca.pem";
    logFile = dir + "/requests.log";
    const std::string make =
        "cd '" + dir +
        "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=tarnwick test CA' "
        "-keyout ca.key -out ca.pem >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout server.key "
        "-out server.csr >/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext "
        "&& "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile ext -out server.pem >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return fail("openssl could not make the test certificates");
    std::ofstream(logFile).close();
    // The web server learns its ports only once it listens, and tinyproxy needs
    // the plain one as its upstream: start the server first, then the proxy
    // under a second server process that owns it.
    std::string ports;
    if (!web_.start({"python3", std::string(TARNWICK_SOURCE_DIR) + "/tests/support/pac_server.py",
                     "--log", logFile, "--cert", dir + "/server.pem", "--key", dir + "/server.key"},
                    &ports)) {
      return fail("python3 could not start the web server");
    }
    http = intAfter(ports, "http");
    https = intAfter(ports, "https");
    silent = intAfter(ports, "silent");
    if (http == 0 || https == 0) return fail("the web server printed no ports: " + ports);

    proxy = freePort();
    const std::string conf = dir + "/tinyproxy.conf";
    std::ofstream(conf) << "Port " << proxy << "\nListen 127.0.0.1\nTimeout 30\n"
                        << "Allow 127.0.0.1\nMaxClients 20\nLogLevel Critical\n"
                        << "Upstream http 127.0.0.1:" << http
                        << "\n"
                        // Tunnels only to port 443: any other is refused with 403.
                        << "ConnectPort 443\n"
                        << (geteuid() == 0 ? "User nobody\nGroup nogroup\n" : "");
    std::string ignored;
    if (!proxy_.start({"python3", std::string(TARNWICK_SOURCE_DIR) + "/tests/support/pac_server.py",
                       "--log", dir + "/unused.log", "--tinyproxy-conf", conf},
                      &ignored)) {
      return fail("tinyproxy could not start");
    }
    if (!waitForPort(proxy, std::chrono::seconds(10))) return fail("tinyproxy does not listen");
    return true;
  }

  /// The requests the web server has seen so far, one JSON line each.
  [[nodiscard]] std::string requests() const { return readFile(logFile); }

  ~Servers() {
    proxy_.stop();
    web_.stop();
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }

 private:
  bool fail(std::string why) {
    failure = std::move(why);
    return false;
  }
  Background web_;
  Background proxy_;
};

/// A test suite whose tests share one set of servers, started before the
/// first test and stopped after the last; each test fails at once, with the
/// reason, when they could not start.
class ServersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    servers = std::make_unique<Servers>();
    startFailure = servers->start() ? std::string() : servers->failure;
  }
  static void TearDownTestSuite() { servers.reset(); }
  void SetUp() override { ASSERT_TRUE(startFailure.empty()) << startFailure; }

  static inline std::unique_ptr<Servers> servers;
  static inline std::string startFailure;
};

}  // namespace testing_support
