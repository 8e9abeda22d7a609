// Microbenchmarks of the pieces a lookup runs, each beside a peer in the same
// run: the whole load plus query beside pacparser (the library under
// pactester), shExpMatch beside the classic regular-expression translation.
#include <benchmark/benchmark.h>
#include <pacparser.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "brisling/brisling.h"
#include "helpers.h"  // the evaluator's own header, reached through its test library
#include "platform/json/json.h"
#include "platform/pac/pac.h"
#include "platform/url/url.h"

namespace {

const std::string kCorpus = TARNWICK_BENCH_CORPUS;
const std::string kUrl = "http://www.google.com/index.html";
const std::string kHost = "www.google.com";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void parsePacValue(benchmark::State& state) {
  const std::string answer = "PROXY proxy1.example.com:3128; SOCKS 10.0.0.2:1080; DIRECT";
  for (auto _ : state) benchmark::DoNotOptimize(brisling::parsePacValue(answer));
}
BENCHMARK(parsePacValue);

void urlParseAndWriteBack(benchmark::State& state) {
  const std::string text = "http://proxy1.example.com:3128";
  for (auto _ : state) {
    auto parsed = platform::url::parse(text);
    benchmark::DoNotOptimize(platform::url::toString(parsed.value));
  }
}
BENCHMARK(urlParseAndWriteBack);

void jsonReport(benchmark::State& state) {
  for (auto _ : state) {
    platform::json::Writer w;
    w.beginObject();
    w.key("Proxy");
    w.beginObject();
    w.key("http");
    w.string("http://proxy1.example.com:3128");
    w.key("https");
    w.string("http://proxy1.example.com:3128");
    w.endObject();
    w.key("Error");
    w.string("");
    w.endObject();
    benchmark::DoNotOptimize(w.finish());
  }
}
BENCHMARK(jsonReport);

void shExpMatchNative(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        platform::pac::helpers::shExpMatch("www.images.google.com", "*.google.*"));
  }
}
BENCHMARK(shExpMatchNative);

// What classic PAC libraries do: turn the pattern into a regular expression.
void shExpMatchRegexPeer(benchmark::State& state) {
  for (auto _ : state) {
    std::string pattern = "*.google.*";
    std::string re;
    for (char c : pattern) {
      if (c == '*')
        re += ".*";
      else if (c == '?')
        re += '.';
      else if (c == '.')
        re += "\\.";
      else
        re += c;
    }
    benchmark::DoNotOptimize(std::regex_match("www.images.google.com", std::regex(re)));
  }
}
BENCHMARK(shExpMatchRegexPeer);

void loadAndQueryTarnwick(benchmark::State& state, const std::string& file) {
  const std::string source = slurp(kCorpus + "/" + file);
  for (auto _ : state) {
    auto created = platform::pac::Evaluator::create();
    auto& evaluator = *created.value;
    if (auto failed = evaluator.loadScript(source))
      state.SkipWithError(failed->error.text().c_str());
    benchmark::DoNotOptimize(evaluator.query(kUrl, kHost));
  }
}

void loadAndQueryPacparser(benchmark::State& state, const std::string& file) {
  const std::string path = kCorpus + "/" + file;
  for (auto _ : state) {
    pacparser_init();
    pacparser_parse_pac_file(path.c_str());
    benchmark::DoNotOptimize(pacparser_find_proxy(kUrl.c_str(), kHost.c_str()));
    pacparser_cleanup();
  }
}

#define TARNWICK_CORPUS_PAIR(name, file)                            \
  BENCHMARK_CAPTURE(loadAndQueryTarnwick, name, std::string(file)); \
  BENCHMARK_CAPTURE(loadAndQueryPacparser, name, std::string(file))

TARNWICK_CORPUS_PAIR(wpad, "pacparser__examples_wpad.dat");
TARNWICK_CORPUS_PAIR(kpactest, "kde__kpactest.pac");
TARNWICK_CORPUS_PAIR(yoyo, "jtechpro__yoyo.pac");
TARNWICK_CORPUS_PAIR(gfwlist, "conwnet__gfwlist.pac");
TARNWICK_CORPUS_PAIR(gfw_whitelist, "pacresolver__gfw_whitelist.pac");

}  // namespace

BENCHMARK_MAIN();
