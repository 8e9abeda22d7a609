#include "resolver.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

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
  std::exception_ptr failure;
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
    std::exception_ptr failure;
    try {
      answer = (*resolver)(key);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(question->mutex);
    question->answer = std::move(answer);
    question->failure = failure;
    question->done = true;
    question->answered.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(question->mutex);
  if (!question->answered.wait_until(lock, deadline, [&question] { return question->done; })) {
    return unresolved();
  }
  if (question->failure) {
    std::rethrow_exception(question->failure);
  }
  std::optional<std::string> answer = std::move(question->answer);
  lock.unlock();
  return answers_.emplace(std::move(key), std::move(answer)).first->second;
}

}  // namespace platform::pac
