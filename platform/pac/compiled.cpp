#include "compiled.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "build_identity.h"
#include "platform/pac/options.h"
#include "platform/store/digest.h"
#include "platform/store/store.h"

namespace platform::pac {

namespace {

constexpr std::string_view kMagic = "tarnwick-compiled 2";
constexpr std::string_view kSubdirectory = "compiled";
// The key of the directory's MACs, a file beside the entries.
constexpr std::string_view kKeyName = "key";
constexpr std::string_view kMacField = "mac ";
// "mac " and the 64 hexadecimal digits of an HMAC-SHA-256 and a line feed,
// last in the entry.
constexpr std::size_t kTrailerSize = kMacField.size() + 64 + 1;
// The head of an entry is a few short lines.
constexpr std::size_t kMaxHead = 4096;
// A temporary file this old was left by a writer that died.
constexpr std::int64_t kAbandonedSeconds = 3600;

std::string head(std::string_view engine, std::string_view identity, std::string_view text,
                 std::size_t size) {
  std::string out(kMagic);
  out += "\nengine ";
  out += engine;
  out += "\nidentity ";
  out += identity;
  out += "\nbuild " TARNWICK_BUILD_IDENTITY "\ntext ";
  out += text;
  out += "\nsize ";
  out += std::to_string(size);
  out += "\n\n";
  return out;
}

struct Kept {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
};

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

/// The trailer of an entry whose head and payload are `sealed`: its MAC
/// under the directory's key.
std::string trailer(const std::string& key, std::string_view sealed) {
  std::string out(kMacField);
  out += store::hex(store::hmacSha256(key, sealed));
  out += '\n';
  return out;
}

/// Removes the oldest entries of `dir`, never `keep` nor the key, while all of them
/// exceed `limit` bytes together; and the temporary files of writers that
/// died long ago.
void trim(int dir, std::string_view keep, std::size_t limit) {
  const int listed = ::dup(dir);
  if (listed < 0) {
    return;
  }
  DIR* stream = ::fdopendir(listed);
  if (stream == nullptr) {
    ::close(listed);
    return;
  }
  std::vector<Kept> entries;
  std::uint64_t total = 0;
  try {
    while (const dirent* item = ::readdir(stream)) {
      const std::string_view name(item->d_name);
      struct stat st {};
      if (name == "." || name == ".." || name == kKeyName ||
          ::fstatat(dir, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        continue;
      }
      if (store::isTemporaryName(name)) {
        if (nowSeconds() - static_cast<std::int64_t>(st.st_mtime) > kAbandonedSeconds) {
          ::unlinkat(dir, item->d_name, 0);
        }
        continue;
      }
      total += static_cast<std::uint64_t>(st.st_size);
      if (name == keep) {
        continue;
      }
#if defined(__APPLE__)
      const long nanoseconds = st.st_mtimespec.tv_nsec;
#else
      const long nanoseconds = st.st_mtim.tv_nsec;
#endif
      entries.push_back(Kept{std::string(name), static_cast<std::uint64_t>(st.st_size),
                             static_cast<std::int64_t>(st.st_mtime), nanoseconds});
    }
  } catch (...) {
    entries.clear();  // out of memory: nothing is removed this time
    total = 0;
  }
  ::closedir(stream);
  if (total <= limit) {
    return;
  }
  std::ranges::sort(entries, [](const Kept& a, const Kept& b) {
    return std::tie(a.modifiedSeconds, a.modifiedNanoseconds, a.name) <
           std::tie(b.modifiedSeconds, b.modifiedNanoseconds, b.name);
  });
  for (const Kept& entry : entries) {
    if (total <= limit) {
      break;
    }
    if (::unlinkat(dir, entry.name.c_str(), 0) == 0 || errno == ENOENT) {
      total -= std::min(total, entry.size);
    }
  }
}

}  // namespace

CompiledEntry::CompiledEntry(CompiledCache settings, std::string_view engine, std::string identity,
                             std::string_view text)
    : settings_(std::move(settings)), engine_(engine), identity_(std::move(identity)) {
  if (settings_.directory.empty()) {
    return;
  }
  textDigest_ = store::hex(store::sha256(text));
  name_ = engine_ + "-" + textDigest_;
  const store::Descriptor top = store::openDirectory(settings_.directory);
  if (!top.valid()) {
    return;
  }
  directory_ = store::openSubdirectory(top.get(), std::string(kSubdirectory));
  if (!directory_.valid()) {
    return;
  }
  // Without the directory's own key nothing here can be trusted, nor kept.
  std::optional<std::string> key = store::key(directory_.get(), std::string(kKeyName));
  if (!key) {
    directory_ = store::Descriptor();
    return;
  }
  key_ = std::move(*key);
  store::Read read = store::readFile(directory_.get(), name_, settings_.entryLimit + kMaxHead);
  if (read.found == store::Found::refused) {
    // An entry someone else could have written: the cache is not used at all.
    directory_ = store::Descriptor();
    return;
  }
  if (read.found != store::Found::whole) {
    return;
  }
  read_ = std::move(read.text);
  const std::string_view whole(read_);
  // The head as this build would write it, for any payload size: compared
  // up to its size line, whose number then gives the payload.
  const std::string expected = head(engine_, identity_, textDigest_, 0);
  const std::size_t sizeAt = expected.rfind("size ") + 5;
  if (whole.size() < sizeAt + kTrailerSize ||
      whole.substr(0, sizeAt) != expected.substr(0, sizeAt)) {
    return;
  }
  const std::size_t headEnd = whole.find("\n\n", sizeAt);
  if (headEnd == std::string_view::npos) {
    return;
  }
  std::size_t size = 0;
  const char* first = whole.data() + sizeAt;
  const char* last = whole.data() + headEnd;
  const auto [end, error] = std::from_chars(first, last, size);
  const std::size_t payloadAt = headEnd + 2;
  if (error != std::errc() || end != last || first == last ||
      whole.size() - payloadAt < kTrailerSize || whole.size() - payloadAt - kTrailerSize != size) {
    return;  // cut short, or more than was written
  }
  const std::size_t trailerAt = payloadAt + size;
  // Only what was written with this directory's key reaches the engine,
  // which takes its compiled form on trust.
  if (!store::equalInConstantTime(whole.substr(trailerAt),
                                  trailer(key_, whole.substr(0, trailerAt)))) {
    return;
  }
  kept_ = whole.substr(payloadAt, size);
}

void CompiledEntry::keep(std::string_view compiled) const {
  if (!usable() || compiled.empty() || compiled.size() > settings_.entryLimit) {
    return;
  }
  try {
    std::string entry = head(engine_, identity_, textDigest_, compiled.size());
    entry.reserve(entry.size() + compiled.size() + kTrailerSize);
    entry += compiled;
    entry += trailer(key_, entry);
    if (store::writeFile(directory_.get(), name_, entry)) {
      trim(directory_.get(), name_, settings_.totalLimit);
    }
  } catch (...) {
    // Out of memory: the compiled form is simply not kept.
  }
}

}  // namespace platform::pac
