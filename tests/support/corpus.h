// The corpus of real PAC files, kept outside the repository: the directory
// named by the CMake cache variable TARNWICK_CORPUS, and its scripts.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

/// The corpus directory; empty when it holds no INDEX.tsv.
inline std::filesystem::path corpusDirectory() {
  std::filesystem::path configured = TARNWICK_CORPUS;
  std::error_code error;
  if (std::filesystem::is_regular_file(configured / "INDEX.tsv", error)) {
    return configured;
  }
  return {};
}

/// The file names of the corpus's scripts (all but its index and notes), sorted.
inline std::vector<std::string> corpusScripts(const std::filesystem::path& corpus) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "INDEX.tsv" && name != "README.txt") {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
