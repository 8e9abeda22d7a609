// Runs the syntax checker over many texts in one process, for the comparison
// with an independent parser. Standard input holds the texts one after
// another, each as its length in bytes in decimal, a line feed and the bytes.
// For each text one line goes to standard output: "ok", or the line, the
// column and the message of the first error, separated by blanks.
#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/syntax/syntax.h"

namespace {

constexpr std::string_view kAccepted = "ok";
constexpr std::string_view kBadInput = "syntax_oracle_driver: malformed input\n";

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string header;
  std::string text;
  std::string out;
  while (std::getline(std::cin, header)) {
    std::size_t length = 0;
    try {
      length = std::stoul(header);
    } catch (...) {
      std::cerr << kBadInput;
      return 2;
    }
    text.resize(length);
    if (!std::cin.read(text.data(), static_cast<std::streamsize>(length))) {
      std::cerr << kBadInput;
      return 2;
    }
    const auto error = platform::syntax::check(text);
    if (error) {
      out += std::to_string(error->line);
      out += ' ';
      out += std::to_string(error->column);
      out += ' ';
      out += error->message;
    } else {
      out += kAccepted;
    }
    out += '\n';
  }
  std::cout << out;
  return 0;
}
