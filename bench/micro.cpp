// Microbenchmarks of the pieces a lookup runs, each beside a peer in the same
// run: the whole load plus query beside pacparser (the library under
// pactester), questions to a script loaded once beside pacparser's
// pacparser_find_proxy on its parsed script, shExpMatch beside the classic
// regular-expression translation; and our own share of a batch question,
// with the engine's part taken out.
#include <benchmark/benchmark.h>
#include <pacparser.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "answer.h"  // the library's own seam around the engine
#include "brisling/brisling.h"
#include "brisling/session/report.h"  // tarnwick-batch's report
#include "glob.h"  // the evaluator's own header, reached through platform::pac_internal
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

// Our own share of a tarnwick-batch question: everything the session does
// for one line but the engine's work. The engine stands in with a fixed
// answer; the rest is the program's code (brisling::detail::ask around the
// query, the batch's report). Output is dropped as the session flushes it.
const std::string kAnswer = "PROXY proxy1.example.com:3128; DIRECT";
// URLs as they come: a path and a query, https, IPv4 and IPv6 hosts with ports.
const std::vector<std::string> kShapes = {
    "http://www.example.com/search/results?q=proxy+auto+config&page=2",
    "https://login.example.org/",
    "http://10.1.2.3:8080/status",
    "http://[2001:db8::1]:8080/x/y.html",
    "https://cdn.images.example.net/a/b/c/photo-1234.jpg?w=640&h=480",
};
constexpr std::size_t kFlushAt = std::size_t{64} << 10U;

platform::Outcome<std::string, platform::pac::Failure> fixedAnswer(std::string_view url,
                                                                   std::string_view host) {
  benchmark::DoNotOptimize(url.data());
  benchmark::DoNotOptimize(host.data());
  return {kAnswer, std::nullopt};
}

void batchQuestionOurs(benchmark::State& state, const std::vector<std::string>& urls) {
  std::string out;
  std::string url;  // the session's copy of the line
  brisling::session::Reporter reporter;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string_view line = urls[next];
    url.assign(line);
    brisling::Reply reply;
    brisling::detail::ask(url, reply, fixedAnswer);
    reporter.append(out, url, reply, nullptr);
    if (out.size() >= kFlushAt) {
      benchmark::DoNotOptimize(out.data());
      out.clear();
    }
    next = (next + 1) % urls.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(batchQuestionOurs, fixed, std::vector<std::string>{kUrl});
BENCHMARK_CAPTURE(batchQuestionOurs, shapes, kShapes);

// Its two halves: the library's (the host, the answer read), and the report's.
void askOurs(benchmark::State& state) {
  for (auto _ : state) {
    brisling::Reply reply;
    brisling::detail::ask(kUrl, reply, fixedAnswer);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(askOurs);

void reportOurs(benchmark::State& state) {
  brisling::Reply reply;
  brisling::detail::ask(kUrl, reply, fixedAnswer);
  std::string out;
  brisling::session::Reporter reporter;
  for (auto _ : state) {
    reporter.append(out, kUrl, reply, nullptr);
    if (out.size() >= kFlushAt) {
      benchmark::DoNotOptimize(out.data());
      out.clear();
    }
  }
}
BENCHMARK(reportOurs);

void shExpMatchNative(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        platform::pac::glob::shExpMatch("www.images.google.com", "*.google.*"));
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

#define TARNWICK_CORPUS_PAIR(name, file)                                           \
  BENCHMARK_CAPTURE(loadAndQueryTarnwick, name, std::string(file))->UseRealTime(); \
  BENCHMARK_CAPTURE(loadAndQueryPacparser, name, std::string(file))->UseRealTime()

TARNWICK_CORPUS_PAIR(wpad, "pacparser__examples_wpad.dat");
TARNWICK_CORPUS_PAIR(kpactest, "kde__kpactest.pac");
TARNWICK_CORPUS_PAIR(yoyo, "jtechpro__yoyo.pac");
TARNWICK_CORPUS_PAIR(gfwlist, "conwnet__gfwlist.pac");
TARNWICK_CORPUS_PAIR(gfw_whitelist, "pacresolver__gfw_whitelist.pac");

// Questions to a script loaded once: items per second is questions per
// second. The hosts cover the branches of the scripts timed (intranet names,
// addresses, listed and unlisted domains). A script that resolves names asks
// the system's resolver on both sides; this machine's drops about one query
// in a hundred, which then takes its 5 s time-out, so the names mix is also
// timed on gfw_whitelist (which resolves what its lists do not decide) with
// hosts its lists decide.
const std::vector<std::string> kNames = {"http://www.google.com/index.html",
                                         "https://www.example.com/",
                                         "http://intranet/index.html",
                                         "http://build.dev.example.org/",
                                         "http://10.1.2.3/",
                                         "https://twitter.com/home",
                                         "http://www.baidu.com/",
                                         "ftp://files.example.com/pub/x"};
const std::vector<std::string> kListed = {
    "http://www.baidu.com/",         "http://www.qq.com/",  "https://www.taobao.com/",
    "http://10.20.30.40/x",          "http://192.168.1.1/", "http://intranet/index.html",
    "http://www.baidu.com/s?wd=pac", "http://10.1.2.3/"};

std::string scriptPath(const std::string& file) {
  return file.find('/') == std::string::npos ? kCorpus + "/" + file : file;
}

void questionsTarnwick(benchmark::State& state, const std::string& file,
                       const std::vector<std::string>& urls) {
  auto loaded = brisling::Script::load(scriptPath(file));
  if (!loaded.ok()) {
    state.SkipWithError(loaded.error->text().c_str());
    return;
  }
  brisling::Script script = std::move(loaded.value);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(script.findProxy(urls[next]));
    next = (next + 1) % urls.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void questionsPacparser(benchmark::State& state, const std::string& file,
                        const std::vector<std::string>& urls) {
  std::vector<std::string> hosts;
  for (const std::string& url : urls) hosts.push_back(brisling::getHostname(url));
  pacparser_init();
  if (pacparser_parse_pac_file(scriptPath(file).c_str()) == 0) {
    state.SkipWithError("pacparser could not parse the script");
    pacparser_cleanup();
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pacparser_find_proxy(urls[next].c_str(), hosts[next].c_str()));
    next = (next + 1) % urls.size();
  }
  pacparser_cleanup();
  state.SetItemsProcessed(state.iterations());
}

// Real time: the engine runs on a thread of its own, so the calling thread's
// processor time leaves out most of a question.
#define TARNWICK_QUESTIONS_PAIR(name, file, urls)                                     \
  BENCHMARK_CAPTURE(questionsTarnwick, name, std::string(file), urls)->UseRealTime(); \
  BENCHMARK_CAPTURE(questionsPacparser, name, std::string(file), urls)->UseRealTime()

TARNWICK_QUESTIONS_PAIR(example, TARNWICK_BENCH_EXAMPLE, kNames);
TARNWICK_QUESTIONS_PAIR(wpad, "pacparser__examples_wpad.dat", kNames);
TARNWICK_QUESTIONS_PAIR(yoyo, "jtechpro__yoyo.pac", kNames);
TARNWICK_QUESTIONS_PAIR(gfwlist, "conwnet__gfwlist.pac", kNames);
TARNWICK_QUESTIONS_PAIR(gfw_whitelist_listed, "pacresolver__gfw_whitelist.pac", kListed);
TARNWICK_QUESTIONS_PAIR(gfw_whitelist_names, "pacresolver__gfw_whitelist.pac", kNames);

// Scripts that allocate until the engine's memory budget refuses them, on
// SpiderMonkey with the budgets of spidermonkey_module_test's
// AllocatingPastTheBudgetRunsOutOfMemoryQuickly: how long the budget takes
// to reach, which the test bounds only loosely (in processor time, against
// a collector gone wrong), while here it is kept as a figure beside the 3 s
// each was chosen to stay under (of_3s, a ratio).
void spiderMonkeyBudget(benchmark::State& state, const std::string& source, std::size_t mebibytes) {
  platform::pac::Options options;
  options.engine = platform::pac::EngineChoice::spidermonkey;
  options.memoryBudget = mebibytes << 20U;
  options.scriptTime = std::chrono::minutes(5);
  options.console = [](std::string_view) {};
  double seconds = 0;
  for (auto _ : state) {
    auto created = platform::pac::Evaluator::create(options);
    if (!created.ok()) {
      state.SkipWithError(created.error->error.text().c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto failed = created.value->loadScript(source);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!failed) {
      state.SkipWithError("the script ran without reaching the budget");
      return;
    }
  }
  state.counters["of_3s"] = seconds / static_cast<double>(state.iterations()) / 3.0;
}

#define TARNWICK_BUDGET(name, mebibytes, source)                              \
  BENCHMARK_CAPTURE(spiderMonkeyBudget, name, std::string(source), mebibytes) \
      ->Iterations(1)                                                         \
      ->Unit(benchmark::kMillisecond)                                         \
      ->UseRealTime()

TARNWICK_BUDGET(join_16MiB, 16,
                "var a = [];\nfor (;;) a.push(new Array(1000).join('x') + a.length);");
TARNWICK_BUDGET(upper_256MiB, 256,
                "var a = [];\nfor (;;) a.push(('x'.repeat(1000) + a.length).toUpperCase());");
TARNWICK_BUDGET(double_256MiB, 256, "var s = 'x';\nfor (;;) s += s;");
TARNWICK_BUDGET(double_read_256MiB, 256,
                "var s = 'x';\nfor (;;) { s += s; s.charCodeAt(s.length - 1); }");
TARNWICK_BUDGET(sparse_join_256MiB, 256, "new Array(1e9).join('x');");
TARNWICK_BUDGET(replace_64MiB, 64,
                "var x = new Array(1000).join('x'), a = [];\n"
                "for (;;) a.push(x.replace('x', a.length));");
TARNWICK_BUDGET(caught_64MiB, 64,
                "var a = [];\n"
                "for (;;) { try { a.push('y'.repeat(100000) + a.length); } catch (e) {} }");
TARNWICK_BUDGET(objects_128MiB, 128, "var o = null;\nfor (;;) o = { next: o, a: 1, b: 2, c: 3 };");
TARNWICK_BUDGET(numbers_64MiB, 64, "var a = [];\nfor (;;) a.push(a.length * 1.5);");
TARNWICK_BUDGET(map_64MiB, 64, "var m = new Map();\nfor (var i = 0;; i++) m.set('k' + i, [i]);");

}  // namespace

BENCHMARK_MAIN();
