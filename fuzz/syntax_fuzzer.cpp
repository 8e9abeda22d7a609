// The ES5 syntax checker on arbitrary bytes: it always ends, never reads out of
// bounds, and any error it reports lies inside the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/syntax/syntax.h"

// The entry point libFuzzer calls, by its fixed name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const auto found = platform::syntax::check(source);
  if (!found) {
    return 0;
  }
  if (found->line == 0 || found->column == 0 || found->message.empty()) {
    __builtin_trap();
  }
  // A line holds at most the whole text; the column may point just past its end.
  if (found->line > size + 1 || found->column > size + 1) {
    __builtin_trap();
  }
  (void)platform::syntax::describe(*found);
  return 0;
}
