/*
 * Loads libcurl at run time and hands out a table of its functions, so callers reach the library
 * through pointers and not through link-time symbols. The first call to curlLibrary runs load,
 * which opens the first candidate that works, binds the functions by name and initialises the
 * library. The outcome, good or bad, is kept for the rest of the process and shared by later
 * calls.
 */
#include "curl_library.h"

#include <dlfcn.h>

#include <string>

namespace platform::http {

namespace {

// The build's own libcurl first, then the names the system knows it by.
constexpr const char* kCandidates[] = {
#ifdef TARNWICK_LIBCURL_PATH
    TARNWICK_LIBCURL_PATH,
#endif
#ifdef __APPLE__
    "/usr/lib/libcurl.4.dylib",
    "libcurl.4.dylib",
    "libcurl.dylib",
#else
    "libcurl.so.4",
    "libcurl.so",
#endif
};

struct Loaded {
  CurlLibrary library{};
  bool ok = false;
  std::string reason;
};

// F is deduced from the table field, so the untyped address is cast to that field's own function
// pointer type. A missing symbol leaves the field untouched.
template <typename F>
bool bind(void* handle, const char* name, F& target) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    return false;
  }
  target = reinterpret_cast<F>(symbol);  // NOLINT: dlsym gives untyped addresses
  return true;
}

Loaded load() {
  Loaded loaded;
  void* handle = nullptr;
  std::string lastError;
  for (const char* candidate : kCandidates) {
    // RTLD_NOW resolves the library's undefined symbols during loading, so an unusable candidate
    // fails here and the next one is tried. RTLD_LOCAL keeps its symbols from serving libraries
    // loaded later.
    handle = dlopen(candidate, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
      break;
    }
    // The text is copied because a later dl call may overwrite it. Only the last candidate's error
    // survives into the reason.
    const char* error = dlerror();
    lastError = error != nullptr ? error : candidate;
  }
  if (handle == nullptr) {
    loaded.reason = "cannot load libcurl: " + lastError;
    return loaded;
  }
  CurlLibrary& l = loaded.library;
  // The chain stops at the first missing function and leaves later fields null; ok then stays
  // false, so curlLibrary does not hand out the partial table.
  const bool bound = bind(handle, "curl_easy_init", l.easyInit) &&
                     bind(handle, "curl_easy_setopt", l.easySetopt) &&
                     bind(handle, "curl_easy_perform", l.easyPerform) &&
                     bind(handle, "curl_easy_getinfo", l.easyGetinfo) &&
                     bind(handle, "curl_easy_cleanup", l.easyCleanup) &&
                     bind(handle, "curl_easy_strerror", l.easyStrerror) &&
                     bind(handle, "curl_slist_append", l.slistAppend) &&
                     bind(handle, "curl_slist_free_all", l.slistFreeAll) &&
                     bind(handle, "curl_global_init", l.globalInit) &&
                     bind(handle, "curl_multi_init", l.multiInit) &&
                     bind(handle, "curl_multi_add_handle", l.multiAddHandle) &&
                     bind(handle, "curl_multi_remove_handle", l.multiRemoveHandle) &&
                     bind(handle, "curl_multi_perform", l.multiPerform) &&
                     bind(handle, "curl_multi_poll", l.multiPoll) &&
                     bind(handle, "curl_multi_info_read", l.multiInfoRead) &&
                     bind(handle, "curl_multi_cleanup", l.multiCleanup) &&
                     bind(handle, "curl_getdate", l.getdate);
  if (!bound) {
    loaded.reason = "cannot load libcurl: a function is missing from the library";
    return loaded;
  }
  // Global initialisation must succeed before the table is released, so callers need not do it
  // themselves.
  if (l.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.reason = "cannot initialise libcurl";
    return loaded;
  }
  loaded.ok = true;
  return loaded;
}

}  // namespace

const CurlLibrary* curlLibrary(std::string& reason) {
  // A static local is initialised once, and threads arriving meanwhile wait for it. A failed load
  // is kept as well and not tried again.
  static const Loaded loaded = load();
  if (!loaded.ok) {
    // reason is written only on failure; on success the caller's text stays unchanged.
    reason = loaded.reason;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace platform::http
