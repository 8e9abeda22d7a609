// Replays saved fuzz inputs through a fuzz target, so that ordinary builds and
// CI run every input the fuzzers ever kept, with any compiler.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>
#include <vector>

// The fuzz target's entry point, by the fixed name libFuzzer calls.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int replayFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    (void)std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

int replay(const std::string& path, int& count) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    (void)std::fprintf(stderr, "no such input: %s\n", path.c_str());
    return 1;
  }
  if (!S_ISDIR(info.st_mode)) {
    ++count;
    return replayFile(path);
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    return 1;
  }
  int failures = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    std::string inner = path;
    inner += '/';
    inner += name;
    failures += replay(inner, count);
  }
  closedir(dir);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    failures += replay(argv[i], count);
  }
  std::printf("replayed %d inputs\n", count);
  return failures == 0 ? 0 : 1;
}
