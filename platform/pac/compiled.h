// Compiled scripts kept on disk between loads: the same text on the same
// engine of the same build is loaded from its compiled form rather than
// compiled again. An entry is named by the SHA-256 of the script's text and
// the engine, and checked whole (its engine, its build, and its MAC under
// the directory's own secret key) before the engine sees a byte of it: an
// engine takes its compiled form on trust, so only what this cache wrote
// into this directory is ever handed to it.
#pragma once

#include <string>
#include <string_view>

#include "platform/pac/options.h"
#include "platform/store/store.h"

namespace platform::pac {

/// One script's entry in the compiled cache of `settings`.
class CompiledEntry {
 public:
  /// Opens the cache for `text` on the engine named `engine`, whose compiled
  /// forms depend on `identity` (its version, say) besides this build; reads
  /// the entry when there is one. Nothing fails: a cache that cannot be used
  /// (its directory, or its key: made when missing, refused when it is not a
  /// regular file of the user's own that no one else may read or write) is
  /// as none.
  CompiledEntry(CompiledCache settings, std::string_view engine, std::string identity,
                std::string_view text);

  /// True when the cache can be used: an entry may be kept.
  [[nodiscard]] bool usable() const { return directory_.valid(); }

  /// The compiled form kept for the text, once it passed every check; empty
  /// when there is none (or it was damaged, cut short, made by another
  /// engine or build, or not made with the directory's key).
  [[nodiscard]] std::string_view kept() const { return kept_; }

  /// Keeps `compiled` as the text's entry (replacing what was there), unless
  /// it is larger than the entry limit; then removes the oldest entries
  /// while all of them together exceed the total limit.
  void keep(std::string_view compiled) const;

 private:
  CompiledCache settings_;
  std::string engine_;
  std::string identity_;
  std::string textDigest_;
  std::string name_;
  store::Descriptor directory_;
  std::string key_;        // the directory's key of the entries' MACs
  std::string read_;       // the entry as read
  std::string_view kept_;  // its compiled form, within `read_`
};

}  // namespace platform::pac
