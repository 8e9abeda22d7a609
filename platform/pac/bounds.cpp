/*
 * Words the reasons for exceeding a script's time or memory bound, and answers the engine's time
 * check. Each reason joins fixed phrases with a figure from durationText or byteCountText, which
 * never round. The check keeps no state here and asks the evaluator behind the engine's pointer.
 */
#include "platform/pac/bounds.h"

#include <string_view>

#include "platform/pac/impl.h"
#include "platform/pac/script_errors.h"

namespace platform::pac {

namespace {

constexpr std::string_view kOutOfTime = "the script ran out of time (";
constexpr std::string_view kLargerThanBudget = "larger than its memory budget of ";
constexpr std::string_view kSeconds = "s";
constexpr std::string_view kMilliseconds = "ms";
constexpr std::string_view kMebibytes = " MiB";
constexpr std::string_view kKibibytes = " KiB";
constexpr std::string_view kBytes = " bytes";
constexpr std::size_t kKibibyte = 1024;
constexpr std::size_t kMebibyte = kKibibyte * kKibibyte;
constexpr long long kMillisecondsPerSecond = 1000;

}  // namespace

std::string outOfTimeText(std::chrono::milliseconds scriptTime) {
  std::string text(kOutOfTime);
  text += durationText(scriptTime);
  text += ')';
  return text;
}

std::string scriptTooLargeText(std::size_t memoryBudget) {
  std::string text(kTooLargeForTheEngine);
  text += kLargerThanBudget;
  text += byteCountText(memoryBudget);
  return text;
}

std::string durationText(std::chrono::milliseconds duration) {
  const long long count = duration.count();
  // Zero lands here too, as "0ms".
  if (count < kMillisecondsPerSecond) {
    return std::to_string(count) + std::string(kMilliseconds);
  }
  std::string text = std::to_string(count / kMillisecondsPerSecond);
  if (const long long rest = count % kMillisecondsPerSecond; rest != 0) {
    // Adding 1000 keeps the leading zeros: for 1050 ms the rest 50 becomes "1050", then "050", and
    // the result is "1.05s".
    std::string fraction = std::to_string(rest + kMillisecondsPerSecond).substr(1);
    // Stops before the text runs out, because a nonzero rest has a nonzero digit.
    while (fraction.back() == '0') {
      fraction.pop_back();
    }
    text += '.';
    text += fraction;
  }
  text += kSeconds;
  return text;
}

std::string byteCountText(std::size_t bytes) {
  // Zero divides evenly by everything and would read "0 MiB" without its own test. Only exact
  // multiples take a larger unit: 1572864 bytes give "1536 KiB".
  if (bytes != 0 && bytes % kMebibyte == 0) {
    return std::to_string(bytes / kMebibyte) + std::string(kMebibytes);
  }
  if (bytes != 0 && bytes % kKibibyte == 0) {
    return std::to_string(bytes / kKibibyte) + std::string(kKibibytes);
  }
  return std::to_string(bytes) + std::string(kBytes);
}

}  // namespace platform::pac

// `udata` must point to an Evaluator::Impl, as the cast checks nothing.
extern "C" int tarnwick_pac_time_is_up(void* udata) {
  return static_cast<const platform::pac::Evaluator::Impl*>(udata)->timeIsUp() ? 1 : 0;
}
