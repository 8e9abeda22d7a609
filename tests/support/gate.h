// A gate that threads wait at until the test opens it: an event to wait for
// in place of a sleep, so a test can tell "still waiting" from "done" however
// busy the machine is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testing_support {

class Gate {
 public:
  /// Lets every waiting thread through, and every later one at once.
  void open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

  /// Waits until the gate is open or `atMost` has passed; true when open.
  bool wait(std::chrono::milliseconds atMost) {
    std::unique_lock<std::mutex> lock(mutex_);
    return opened_.wait_for(lock, atMost, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace testing_support
