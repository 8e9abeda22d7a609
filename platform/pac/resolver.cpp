#include "resolver.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pac/options.h"

namespace platform::pac {

namespace {

// Made on first use: a process start-up runs no constructors of ours.
const std::optional<std::string>& unresolved() {
  static const std::optional<std::string> none;
  return none;
}

const std::vector<std::string>& noAddresses() {
  static const std::vector<std::string> none;
  return none;
}

// One question, shared by the thread that answers it and the one waiting.
template <typename Answer>
struct Question {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  Answer answer;
  // What the resolver threw, as text: the exception itself stays on its own
  // thread, so no exception object is shared between two threads.
  bool threw = false;
  std::optional<std::string> failure;  // what() of a standard exception
};

// The resolver's exception, thrown again on the waiting thread.
class ResolverFailure : public std::exception {
 public:
  explicit ResolverFailure(std::string what) : what_(std::move(what)) {}
  [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

// Asks `resolver` for `key` on a thread of its own and waits for its answer
// until `deadline`: nothing when none came by then. Rethrows what it threw.
template <typename Answer, typename Function>
std::optional<Answer> ask(const std::shared_ptr<const Function>& resolver, const std::string& key,
                          std::chrono::steady_clock::time_point deadline) {
  auto question = std::make_shared<Question<Answer>>();
  std::thread([question, resolver, key] {
    Answer answer;
    bool threw = false;
    std::optional<std::string> failure;
    try {
      answer = (*resolver)(key);
    } catch (const std::exception& e) {
      threw = true;
      failure = e.what();
    } catch (...) {
      threw = true;
    }
    const std::lock_guard<std::mutex> lock(question->mutex);
    question->answer = std::move(answer);
    question->threw = threw;
    question->failure = std::move(failure);
    question->done = true;
    question->answered.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(question->mutex);
  if (!question->answered.wait_until(lock, deadline, [&question] { return question->done; })) {
    return std::nullopt;
  }
  if (question->threw) {
    if (question->failure) {
      throw ResolverFailure(std::move(*question->failure));
    }
    throw 0;  // of no standard type, as the resolver's own was
  }
  return std::move(question->answer);
}

}  // namespace

ResolverCache::ResolverCache(Resolver resolver, AddressResolver addresses)
    : resolver_(std::make_shared<const Resolver>(std::move(resolver))),
      addresses_(addresses ? std::make_shared<const AddressResolver>(std::move(addresses))
                           : nullptr) {}

const std::optional<std::string>& ResolverCache::resolve(
    std::string_view name, std::chrono::steady_clock::time_point deadline) {
  if (name.find('\0') != std::string_view::npos) {
    return unresolved();
  }
  std::string key(name);
  if (const auto known = answers_.find(key); known != answers_.end()) {
    return known->second;
  }
  if (std::chrono::steady_clock::now() >= deadline) {
    return unresolved();
  }
  std::optional<std::optional<std::string>> answer =
      ask<std::optional<std::string>>(resolver_, key, deadline);
  if (!answer) {
    return unresolved();
  }
  return answers_.emplace(std::move(key), std::move(*answer)).first->second;
}

const std::vector<std::string>& ResolverCache::resolveAll(
    std::string_view name, std::chrono::steady_clock::time_point deadline) {
  if (!addresses_ || name.find('\0') != std::string_view::npos) {
    return noAddresses();
  }
  std::string key(name);
  if (const auto known = lists_.find(key); known != lists_.end()) {
    return known->second;
  }
  if (asked_ >= kBrowserLookupLimit || std::chrono::steady_clock::now() >= deadline) {
    return noAddresses();
  }
  ++asked_;
  std::optional<std::vector<std::string>> answer =
      ask<std::vector<std::string>>(addresses_, key, deadline);
  if (!answer) {
    return noAddresses();
  }
  return lists_.emplace(std::move(key), std::move(*answer)).first->second;
}

}  // namespace platform::pac
