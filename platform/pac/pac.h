// The PAC evaluator: an ECMAScript 5 engine holding the PAC helper functions
// and a `console`, which runs a script and answers FindProxyForURL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::pac {

struct TestSeam;

/// Where a failure arose.
enum class FailureKind {
  load,   // the script could not be read, did not compile or threw at its top level
  query,  // FindProxyForURL missing, not callable, threw, or its answer would not convert
  fault,  // the engine hit a fatal error or memory ran out outside the script's reach
};

/// A failure and the one line of text that explains it.
struct Failure {
  FailureKind kind;
  Error error;
};

using MaybeFailure = std::optional<Failure>;

/// Seconds since the Unix epoch.
using Clock = std::function<std::int64_t()>;
/// The first IPv4 address of `name` in dotted form, or nothing when it does not resolve.
using Resolver = std::function<std::optional<std::string>(const std::string& name)>;
/// The machine's host name, or nothing when it cannot be read.
using HostNameSource = std::function<std::optional<std::string>()>;
/// Receives each line a script writes through `console`, without its line feed.
using ConsoleSink = std::function<void(std::string_view line)>;

/// What the script environment reads from the world. Each member left empty
/// uses the system: the real clock, getaddrinfo (IPv4 only), gethostname and
/// standard output.
struct Options {
  Clock clock;
  Resolver resolver;
  HostNameSource hostName;
  ConsoleSink console;
};

/// One script environment. Not copyable; one per lookup.
class Evaluator {
 public:
  /// A fresh evaluator whose global scope holds the PAC helpers and `console`.
  /// Fails with kind `fault` when the engine cannot be created.
  static Outcome<std::unique_ptr<Evaluator>, Failure> create(Options options = {});

  ~Evaluator();
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  /// Reads the file at `path` whole and runs it once. Reasons: "open %s: %s" and
  /// "read %s: %s" with the system's error text, or the script's own reason
  /// (see `loadScript`).
  [[nodiscard]] MaybeFailure loadFile(const std::string& path);

  /// Runs `source` once as a script. Reasons: "(anonymous): Line L:C message"
  /// for a syntax error; "Name: message" for an uncaught error; the value's text
  /// for another thrown value.
  [[nodiscard]] MaybeFailure loadScript(std::string_view source);

  /// Calls FindProxyForURL(url, host) and converts its result to a string with
  /// the language's own conversion. Every failure has kind `query` (or `fault`).
  [[nodiscard]] Outcome<std::string, Failure> query(std::string_view url, std::string_view host);

  class Impl;

 private:
  friend struct TestSeam;  // platform/pac/test_seam.h

  explicit Evaluator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::pac
