// A host that links libbrisling.a beside the system's own Duktape
// (-lduktape) and uses both in one process: it evaluates JavaScript on a
// Duktape heap of its own, asks brisling about URLs, then evaluates on its
// heap again. tools/check-package builds it against an installed prefix and
// compares what it prints. The engine inside brisling must stay invisible to
// the host: were its symbols global, the host's calls would bind to it.
//
//   check-package-duktape <pac file> <url>...
// Prints `duktape: <result>` before and after, and `<url> -> <answer>` for
// each URL (FindProxy for the first, one loaded Script for all).
#include <brisling/brisling.h>
#include <duktape.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

// Evaluates `source` on `heap` and prints its value as a string, or the error.
bool evaluate(duk_context* heap, const char* source) {
  const bool ok = duk_peval_string(heap, source) == 0;
  std::printf("duktape: %s%s\n", ok ? "" : "error: ", duk_safe_to_string(heap, -1));
  duk_pop(heap);
  return ok;
}

std::string shown(const brisling::Outcome<brisling::ProxyMap>& found) {
  if (!found.ok()) {
    return "error: " + found.error->text();
  }
  if (found.value.empty()) {
    return "DIRECT";
  }
  return brisling::proxyText(found.value.at("http"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    (void)std::fprintf(stderr, "usage: %s <pac file> <url>...\n", argv[0]);
    return 2;
  }
  duk_context* heap = duk_create_heap_default();
  if (heap == nullptr) {
    (void)std::fprintf(stderr, "duk_create_heap_default failed\n");
    return 1;
  }
  // The clock, the mathematics and the date functions are where brisling's
  // engine has hooks of its own.
  const char* source =
      "[1 + 2, Math.sqrt(2).toFixed(6), new Date(Date.UTC(2024, 1, 29, 12)).toISOString(),"
      " Date.now() > Date.UTC(2020, 0, 1)].join(' ')";
  bool ok = evaluate(heap, source);

  std::printf("%s -> %s (FindProxy)\n", argv[2],
              shown(brisling::FindProxy(argv[1], argv[2])).c_str());
  brisling::Outcome<brisling::Script> loaded = brisling::Script::load(argv[1]);
  if (!loaded.ok()) {
    (void)std::fprintf(stderr, "%s\n", loaded.error->text().c_str());
    return 1;
  }
  brisling::Script script = std::move(loaded.value);
  for (int i = 2; i < argc; ++i) {
    std::printf("%s -> %s\n", argv[i], shown(script.findProxy(argv[i])).c_str());
  }

  ok = evaluate(heap, source) && ok;
  duk_destroy_heap(heap);
  return ok ? 0 : 1;
}
