// Calls every function the library's header declares, so that a build of it
// against an installed package fails to link when one is not exported, and
// prints what each gave, one line each (tools/check-package reads them):
//   every_function <pac file> <url>
// The script is loaded on SpiderMonkey when the library can load that
// engine, else on Duktape; the first line lists the engines.
#include <brisling/brisling.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string joined(const std::vector<std::string>& texts, const char* between) {
  std::string out;
  for (const std::string& text : texts) {
    out += out.empty() ? "" : between;
    out += text;
  }
  return out;
}

std::string shown(const brisling::Outcome<brisling::ProxyMap>& found) {
  if (!found.ok()) {
    return "error: " + found.error->text();
  }
  return found.value.empty() ? "DIRECT" : brisling::proxyText(found.value.at("http"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <pac file or address> <url>\n", argv[0]);
    return 2;
  }
  const std::string pacFile = argv[1];
  const std::string url = argv[2];
  const std::vector<std::string> engines = brisling::engines();
  std::printf("engines: %s\n", joined(engines, "; ").c_str());

  brisling::Options options;
  options.engine = brisling::Options::Engine::duktape;
  for (const std::string& engine : engines) {
    if (engine.rfind("spidermonkey JavaScript", 0) == 0) {
      options.engine = brisling::Options::Engine::spidermonkey;
    }
  }
  options.cache = brisling::PacCache::fromEnvironment();
  std::printf("cache problems: %zu\n", options.cache.problems().size());
  const brisling::Resolver resolver = brisling::systemResolver();
  const brisling::AddressResolver addresses = brisling::systemAddressResolver();
  std::printf("resolvers: %s\n", resolver && addresses ? "given" : "missing");

  std::printf("FindProxy: %s\n", shown(brisling::FindProxy(pacFile, url)).c_str());

  brisling::LoadReport report;
  brisling::Outcome<brisling::Script> loaded = brisling::Script::load(pacFile, options, &report);
  if (!loaded.ok()) {
    std::printf("load: %s\n", loaded.error->text().c_str());
    return 1;
  }
  brisling::Script moved;
  moved = std::move(loaded.value);
  brisling::Script script(std::move(moved));
  std::printf("Script on %s: %s\n", report.engine.c_str(), shown(script.findProxy(url)).c_str());
  const brisling::Reply reply = script.ask(url);
  std::printf("ask: %s\n", reply.answer.c_str());

  std::printf("getHostname: %s\n", brisling::getHostname(url).c_str());
  std::printf("parsePacValue: %s\n",
              joined(brisling::parsePacValue("PROXY a:1; SOCKS b:2; DIRECT"), " ").c_str());
  const brisling::Outcome<std::string> entry = brisling::proxyUrl("PROXY a:1");
  std::printf("proxyUrl: %s\n", entry.ok() ? entry.value.c_str() : entry.error->text().c_str());
  // Last, since it ends the program: what a program calls once its output is written.
  brisling::exitProcess(0);
}
