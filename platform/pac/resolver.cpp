#include "resolver.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace platform::pac {

namespace {

// Made on first use: a process start-up runs no constructors of ours.
const std::optional<std::string>& unresolved() {
  static const std::optional<std::string> none;
  return none;
}

// One question, shared by the thread that answers it and the one waiting.
struct Question {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::optional<std::string> answer;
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

}  // namespace

ResolverCache::ResolverCache(Resolver resolver)
    : resolver_(std::make_shared<const Resolver>(std::move(resolver))) {}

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
  auto question = std::make_shared<Question>();
  std::thread([question, resolver = resolver_, key] {
    std::optional<std::string> answer;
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
    return unresolved();
  }
  if (question->threw) {
    if (question->failure) {
      throw ResolverFailure(std::move(*question->failure));
    }
    throw 0;  // of no standard type, as the resolver's own was
  }
  std::optional<std::string> answer = std::move(question->answer);
  lock.unlock();
  return answers_.emplace(std::move(key), std::move(answer)).first->second;
}

}  // namespace platform::pac
