// The corpus of real PAC files, kept outside the repository: the directory
// named by the CMake cache variable TARNWICK_CORPUS, its scripts, and the
// questions to ask each of them.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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

/// The whole file at `path`.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The questions for a script: a fixed few of every shape, then the names its
/// text mentions (every few, up to 200), each as a plain and a secure URL.
inline std::vector<std::string> questionsFor(const std::string& script) {
  std::vector<std::string> urls = {
      "http://www.google.com/index.html",
      "https://www.example.com:8443/path?query=1#frag",
      "http://localhost/",
      "http://plain/",
      "http://10.1.2.3/",
      "http://192.168.1.20:8080/x",
      "http://[::1]/",
      "ftp://files.example.org/pub/",
      "http://UPPER.Example.COM/",
      "http://user:pass@intranet.corp.example/a",
      "",
  };
  // Runs of letters, digits, '-' and '.' that end in a dot and two letters
  // or more, such as "www.example.com".
  std::set<std::string> seen;
  std::vector<std::string> names;
  const auto isNameByte = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
  };
  for (std::size_t i = 0; i < script.size();) {
    if (!isNameByte(script[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < script.size() && isNameByte(script[end])) {
      ++end;
    }
    std::string name = script.substr(i, end - i);
    while (!name.empty() && (name.back() == '.' || name.front() == '.')) {
      name.erase(name.back() == '.' ? name.size() - 1 : 0, 1);
    }
    const std::size_t dot = name.rfind('.');
    const bool named =
        dot != std::string::npos && name.size() - dot > 2 &&
        std::all_of(name.begin() + static_cast<long>(dot) + 1, name.end(),
                    [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
    if (named && seen.insert(name).second) {
      names.push_back(name);
    }
    i = end;
  }
  const std::size_t step = std::max<std::size_t>(1, names.size() / 200);
  for (std::size_t i = 0; i < names.size(); i += step) {
    urls.push_back("http://" + names[i] + "/");
    urls.push_back("https://www." + names[i] + "/login?next=/");
  }
  return urls;
}

}  // namespace testing_support
