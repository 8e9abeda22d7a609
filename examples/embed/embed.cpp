// Loads a PAC script once and asks it about each URL given, one line each:
//   URL -> DIRECT | http://proxy:port | error: <text>
// Exits 1 when the script does not load, 2 on a usage error.
#include <brisling/brisling.h>

#include <cstdio>
#include <string>
#include <utility>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <pac file or address> <url>...\n", argv[0]);
    return 2;
  }
  brisling::Outcome<brisling::Script> loaded = brisling::Script::load(argv[1]);
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.error->text().c_str());
    return 1;
  }
  brisling::Script script = std::move(loaded.value);
  for (int i = 2; i < argc; ++i) {
    const brisling::Outcome<brisling::ProxyMap> found = script.findProxy(argv[i]);
    std::string shown;
    if (!found.ok()) {
      shown = "error: " + found.error->text();
    } else if (found.value.empty()) {
      shown = "DIRECT";
    } else {
      shown = brisling::proxyText(found.value.at("http"));
    }
    std::printf("%s -> %s\n", argv[i], shown.c_str());
  }
  return 0;
}
