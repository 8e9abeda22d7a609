// tarnwick-batch run as a process: many questions to one script, from a file,
// from standard input and as a co-process through pipes, with its hermetic
// options and its trace, against the shipped fixtures and a real web server.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engines.h"
#include "support/process.h"
#include "support/report.h"
#include "support/servers.h"
#include "support/temp_dir.h"

namespace {

using testing_support::CoProcess;
using testing_support::json;
using testing_support::lines;
using testing_support::Ran;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::TempDir;

// The paths of both programs and of the fixtures are macros set by the build, so the tests do not
// depend on the directory they are started in.
const std::string kBatch = TARNWICK_BATCH_BINARY;
const std::string kTarnwick = TARNWICK_BINARY;
const std::string kData = std::string(TARNWICK_TEST_DATA) + "/batch";
const std::string kLookup = std::string(TARNWICK_TEST_DATA) + "/lookup";
const std::string kExample = std::string(TARNWICK_SOURCE_DIR) + "/examples/proxy.pac";
// Removed from the environment by the tests that fetch from the local servers, so that a proxy
// configured on the machine cannot take the request. REQUEST_METHOD, the variable CGI servers set,
// goes with them.
const std::vector<std::string> kProxyVariables = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                                  "https_proxy", "ALL_PROXY",  "all_proxy",
                                                  "NO_PROXY",    "no_proxy",   "REQUEST_METHOD"};

/// Runs tarnwick-batch with `args` on the questions `input`, given as a file.
Ran batch(std::vector<std::string> args, const std::string& input, const RunOptions& options = {}) {
  // The directory has to outlive the run, because the program reads its questions from a file
  // inside it.
  const TempDir dir;
  // The command becomes the program, the caller's arguments, then -urls and the file. Callers must
  // therefore leave -urls out, and tests that need their own call run directly.
  args.insert(args.begin(), kBatch);
  args.emplace_back("-urls");
  args.push_back(dir.file("urls.txt", input));
  return run(args, options);
}

/// The part of a one-question report that a batch line repeats:
/// `"Proxy":{…},"Error":"…"`.
std::string proxyAndError(const std::string& pacFile, const std::string& url) {
  const Ran ran = run({kTarnwick, "-pacFile", pacFile, "-url", url});
  std::string line = ran.out;
  // Three characters are the least that can be cut: both braces and the line feed. Anything else
  // is returned with a prefix that no report contains, so the caller's search fails and shows what
  // was printed.
  if (line.size() < 3 || line.back() != '\n') {
    return "tarnwick printed: " + line;
  }
  // Drops the opening brace in front and the closing brace and line feed at the end. For the 8
  // characters of {"a":1} and its line feed this takes 5 from position 1, which leaves "a":1.
  return line.substr(1, line.size() - 3);
}

TEST(Batch, EachAnswerIsTheOneQuestionProgramsReport) {
  // Answers of several shapes, scripts that fail in the question and scripts that fail at the
  // load, so that the two programs are compared on every kind of outcome.
  const std::vector<std::string> scripts = {
      kExample,
      kLookup + "/answer_array.pac",
      kLookup + "/answer_bad_port_first.pac",
      kLookup + "/answer_html_characters.pac",
      kLookup + "/answer_ipv6_proxy.pac",
      kLookup + "/answer_nothing.pac",
      kLookup + "/answer_unknown_keywords_first.pac",
      kLookup + "/throws_in_query.pac",
      kLookup + "/no_entrypoint.pac",
      kLookup + "/throws_at_load.pac",
      kLookup + "/missing_close_brace.pac",
      kData + "/no_such_file.pac",
  };
  // These never load: every report is the load's failure, and the status 4.
  const std::vector<std::string> neverLoads = {kLookup + "/throws_at_load.pac",
                                               kLookup + "/missing_close_brace.pac",
                                               kData + "/no_such_file.pac"};
  // The empty string becomes a blank line, which is a question like the others. The malformed URLs
  // must still be echoed and answered, and <&> shows how the report escapes such characters.
  const std::vector<std::string> urls = {
      "https://www.example.com/",    "http://intranet/x", "", "http://[::1",
      "ftp://files.example.com/<&>", "not a url at all"};
  std::string input;
  for (const std::string& url : urls) {
    input += url + "\n";
  }
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    const Ran ran = batch({"-pacFile", script}, input);
    // A script without the entry point is not in neverLoads: it loads, its questions fail one by
    // one, and the status stays 0.
    const bool loads = std::ranges::find(neverLoads, script) == neverLoads.end();
    EXPECT_EQ(ran.exitStatus, loads ? 0 : 4) << ran.err;
    const std::vector<std::string> answers = lines(ran.out);
    // The loop below indexes the answers by URL, so a wrong count must stop the test first.
    ASSERT_EQ(answers.size(), urls.size()) << ran.out;
    for (std::size_t i = 0; i < urls.size(); ++i) {
      SCOPED_TRACE(urls[i]);
      // The report has to open with the question itself, escaped as JSON, which also proves that
      // the reports come in the order of the input.
      std::string start = R"({"URL":)";
      start += json(urls[i]);
      start += ",";
      EXPECT_EQ(answers[i].substr(0, start.size()), start) << answers[i];
      std::string middle(",");
      // Runs the one-question program for this script and URL, 72 runs over the 12 scripts and 6
      // URLs. The comma in front and "Answer" behind pin the shared part to its place between the
      // two fields, so an extra field there would be noticed.
      middle += proxyAndError(script, urls[i]);
      middle += R"(,"Answer":)";
      EXPECT_NE(answers[i].find(middle), std::string::npos) << answers[i];
    }
  }
}

TEST(Batch, LinesAnswersAndEntries) {
  // Four ways a line can end or be empty: a plain line feed, a carriage return before it that must
  // not become part of the URL, a blank line, and a last line with no line feed at all.
  const Ran ran =
      batch({"-pacFile", kExample},
            "https://www.example.com/\nhttp://intranet/\r\n\nhttp://build.dev.example.org/");
  EXPECT_EQ(ran.exitStatus, 0);
  EXPECT_EQ(ran.err, "");
  // Proxy holds the first entry under both schemes, while Entries lists the whole answer in order.
  // When the first entry is DIRECT, Proxy is empty and so is Error, which is how DIRECT differs
  // from a failure.
  const std::vector<std::string> expected = {
      R"({"URL":"https://www.example.com/","Proxy":{"http":"http://proxy.corp.example:3128","https":"http://proxy.corp.example:3128"},"Error":"","Answer":"PROXY proxy.corp.example:3128; DIRECT","Entries":["http://proxy.corp.example:3128","DIRECT"]})",
      R"({"URL":"http://intranet/","Proxy":{},"Error":"","Answer":"DIRECT","Entries":["DIRECT"]})",
      R"({"URL":"","Proxy":{},"Error":"","Answer":"DIRECT","Entries":["DIRECT"]})",
      R"({"URL":"http://build.dev.example.org/","Proxy":{"http":"socks5://socks.corp.example:1080","https":"socks5://socks.corp.example:1080"},"Error":"","Answer":"SOCKS socks.corp.example:1080","Entries":["socks5://socks.corp.example:1080"]})",
  };
  EXPECT_EQ(lines(ran.out), expected);
}

TEST(Batch, TheScriptsStatePersistsAndAFailedQuestionIsFollowedByTheNext) {
  // The script counts its questions and puts the count in the proxy's name, which makes its state
  // visible in the reports.
  const Ran ran = batch({"-pacFile", kData + "/counter.pac", "-trace"},
                        "http://a/\nhttp://throw/\nhttp://c/\n");
  EXPECT_EQ(ran.exitStatus, 0);
  // The answers go from p1 to p3 because the question that threw was counted too: its failure
  // neither reset nor replaced the engine. The load item stands in the first trace alone, and the
  // third is empty because nothing was traced. The raw string of the second report needs its own
  // delimiter, since its text contains a parenthesis followed by a quote.
  const std::vector<std::string> expected = {
      R"({"URL":"http://a/","Proxy":{"http":"http://p1.example:8080","https":"http://p1.example:8080"},"Error":"","Answer":"PROXY p1.example:8080; DIRECT","Entries":["http://p1.example:8080","DIRECT"],"Trace":[{"Load":"file","Engine":"duktape"}]})",
      R"j({"URL":"http://throw/","Proxy":{},"Error":"failed to find a proxy for: http://throw/","Answer":"","Entries":[],"Trace":[{"Failure":"Error: asked to throw (line 6)"}]})j",
      R"({"URL":"http://c/","Proxy":{"http":"http://p3.example:8080","https":"http://p3.example:8080"},"Error":"","Answer":"PROXY p3.example:8080; DIRECT","Entries":["http://p3.example:8080","DIRECT"],"Trace":[]})",
  };
  EXPECT_EQ(lines(ran.out), expected);
}

TEST(Batch, AQuestionThatRunsOutOfTimeLeavesTheNextItsOwnTime) {
  // The first question spends the full second. If the bound were shared by the run, nothing would
  // be left for the second question and it would fail as well.
  const Ran ran = batch({"-pacFile", kData + "/hang.pac", "-timeout", "1s", "-trace"},
                        "http://hang/\nhttp://next/\n");
  EXPECT_EQ(ran.exitStatus, 0);
  const std::vector<std::string> expected = {
      R"j({"URL":"http://hang/","Proxy":{},"Error":"failed to find a proxy for: http://hang/","Answer":"","Entries":[],"Trace":[{"Load":"file","Engine":"duktape"},{"Failure":"the script ran out of time (1s)"}]})j",
      R"({"URL":"http://next/","Proxy":{"http":"http://fast.example:3128","https":"http://fast.example:3128"},"Error":"","Answer":"PROXY fast.example:3128","Entries":["http://fast.example:3128"],"Trace":[]})",
  };
  EXPECT_EQ(lines(ran.out), expected);
  // Far above the one second that is used up, so a busy machine passes, yet low enough to catch a
  // run that does not stop at its bound.
  EXPECT_LT(ran.elapsed, std::chrono::seconds(testing_support::kSanitized ? 15 : 10));
}

TEST(Batch, HermeticOptions) {
  struct Case {
    std::vector<std::string> args;
    // Passed to the program as TZ, because the date helpers depend on the process's zone as well
    // as on -now.
    std::string timeZone;
    std::string answer;
  };
  // Fixes everything the script could otherwise learn from the machine: its address, the names it
  // resolves and the time. A name with nothing after the equals sign is known not to resolve,
  // hence down=false in the answers.
  const std::vector<std::string> world = {"-myIp",    "192.0.2.7",
                                          "-resolve", "intranet.example=10.1.2.3,down.example=",
                                          "-now",     "2026-12-16T09:30:00Z"};
  // Extends a copy, so that the rows do not add to each other's arguments.
  auto with = [&world](std::vector<std::string> more) {
    std::vector<std::string> args = world;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const Case cases[] = {
      {with({}), "UTC",
       "myIp=192.0.2.7 intranet=10.1.2.3 down=false localhost=127.0.0.1 inNet=true "
       "wednesday=true december=true nineToTen=true tenToEleven=false gmtNine=true "
       "date=2026-12-16T09:30:00.000Z"},
      {with({"-resolveOnly"}), "UTC",
       "myIp=192.0.2.7 intranet=10.1.2.3 down=false localhost= inNet=true "
       "wednesday=true december=true nineToTen=true tenToEleven=false gmtNine=true "
       "date=2026-12-16T09:30:00.000Z"},
      // The date helpers read the instant in the process's time zone: 18:30 in Tokyo.
      {with({"-resolveOnly"}), "Asia/Tokyo",
       "myIp=192.0.2.7 intranet=10.1.2.3 down=false localhost= inNet=true "
       "wednesday=true december=true nineToTen=false tenToEleven=false gmtNine=true "
       "date=2026-12-16T09:30:00.000Z"},
      // An offset names the same instant: 10:30 in Paris is 09:30 UTC.
      {{"-myIp", "192.0.2.7", "-resolve", "intranet.example=10.1.2.3,down.example=", "-now",
        "2026-12-16T10:30:00+01:00", "-resolveOnly"},
       "UTC",
       "myIp=192.0.2.7 intranet=10.1.2.3 down=false localhost= inNet=true "
       "wednesday=true december=true nineToTen=true tenToEleven=false gmtNine=true "
       "date=2026-12-16T09:30:00.000Z"},
  };
  for (const Case& c : cases) {
    // The last argument and the zone together tell the rows apart in a failure message; no row has
    // an empty argument list.
    SCOPED_TRACE(c.timeZone + " " + c.args.back());
    std::vector<std::string> args = {"-pacFile", kData + "/world.pac"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options;
    options.extraEnv = {"TZ=" + c.timeZone};
    const Ran ran = batch(args, "http://q/\n", options);
    EXPECT_EQ(ran.exitStatus, 0) << ran.err;
    // The commas on both sides make this the complete Answer field, so text before or after the
    // expected answer is a mismatch.
    EXPECT_NE(ran.out.find(",\"Answer\":" + json(c.answer) + ","), std::string::npos) << ran.out;
  }
}

TEST(Batch, TraceListsEveryHelperCallAndConsoleLineInOrder) {
  RunOptions utc;
  // Fixes the zone in which the weekday, date and hour are read, so the helpers' results do not
  // depend on the machine.
  utc.extraEnv = {"TZ=UTC"};
  const Ran ran = batch(
      {"-pacFile", kData + "/every_helper.pac", "-trace", "-resolve", "intranet.example=10.1.2.3",
       "-resolveOnly", "-myIp", "10.9.9.9", "-now", "2026-12-16T09:30:00Z"},
      "http://www.example/\nhttp://fail/\n", utc);
  EXPECT_EQ(ran.exitStatus, 0);
  // These calls and the dates below take arguments that do not depend on the URL, so both
  // questions share their text.
  const std::string calls =
      R"({"Call":"isResolvable","Args":["intranet.example"],"Result":true},)"
      R"({"Call":"isInNet","Args":["intranet.example","10.0.0.0","255.0.0.0"],"Result":true},)"
      R"({"Call":"dnsResolve","Args":["intranet.example"],"Result":"10.1.2.3"},)"
      R"({"Call":"myIpAddress","Args":[],"Result":"10.9.9.9"},)";
  const std::string dates = R"({"Call":"weekdayRange","Args":["MON","FRI"],"Result":true},)"
                            R"({"Call":"dateRange","Args":["2026"],"Result":true},)"
                            R"({"Call":"timeRange","Args":["0","23"],"Result":true})";
  const std::vector<std::string> expected = {
      R"({"URL":"http://www.example/","Proxy":{},"Error":"","Answer":"DIRECT","Entries":["DIRECT"],"Trace":[)"
      R"({"Load":"file","Engine":"duktape"},)"
      R"({"Call":"isPlainHostName","Args":["www.example"],"Result":false},)"
      R"({"Call":"dnsDomainIs","Args":["www.example",".example"],"Result":true},)"
      R"({"Call":"localHostOrDomainIs","Args":["www.example","www.example"],"Result":true},)"
      R"({"Console":"half way for www.example"},)" +
          calls +
          R"({"Call":"dnsDomainLevels","Args":["www.example"],"Result":1},)"
          R"({"Call":"shExpMatch","Args":["http://www.example/","*example*"],"Result":true},)" +
          dates + "]}",
      R"({"URL":"http://fail/","Proxy":{},"Error":"failed to find a proxy for: http://fail/","Answer":"","Entries":[],"Trace":[)"
      R"({"Call":"isPlainHostName","Args":["fail"],"Result":true},)"
      R"({"Call":"dnsDomainIs","Args":["fail",".example"],"Result":false},)"
      R"({"Call":"localHostOrDomainIs","Args":["fail","www.example"],"Result":false},)"
      R"({"Console":"half way for fail"},)" +
          calls +
          R"({"Call":"dnsDomainLevels","Args":["fail"],"Result":0},)"
          R"({"Call":"shExpMatch","Args":["http://fail/","*example*"],"Result":false},)" +
          dates + R"j(,{"Failure":"ReferenceError: 'undefinedName' is not defined (line 17)"}]})j",
  };
  EXPECT_EQ(lines(ran.out), expected);
  // Console lines go to standard error, with or without the trace.
  EXPECT_EQ(ran.err, "half way for www.example\nhalf way for fail\n");
}

// -resolve's addresses reach the script in the one canonical form, the
// form sortIpAddressList writes too, however they were written.
TEST(Batch, ResolvedAddressesReachTheScriptCanonical) {
  struct Case {
    std::string resolve;
    std::string answer;
  };
  // Each answer holds two renderings with a space between them, and they must agree in form. The
  // longest run of zero groups is the one shortened, so 1:0:0:2:0:0:0:3 becomes 1:0:0:2::3, and
  // among equal runs the first is taken. A mapped address ends in dotted form: a01:203 is 0a 01 02
  // 03 in bytes, that is 10.1.2.3. The last row shows that the given order is kept in the one
  // rendering, while the sorted one puts IPv6 first.
  const Case cases[] = {
      {"a.example=2001:0DB8:0:0::1", "2001:db8::1 2001:db8::1"},
      {"a.example=::FFFF:10.1.2.3", "::ffff:10.1.2.3 ::ffff:10.1.2.3"},
      {"a.example=::ffff:a01:203", "::ffff:10.1.2.3 ::ffff:10.1.2.3"},
      {"a.example=1:0:0:2:0:0:0:3", "1:0:0:2::3 1:0:0:2::3"},
      {"a.example=0:0:1:0:0:1:0:0", "::1:0:0:1:0:0 ::1:0:0:1:0:0"},
      {"a.example=10.1.2.3+2001:db8:0:0:1:0:0:1",
       "10.1.2.3;2001:db8::1:0:0:1 2001:db8::1:0:0:1;10.1.2.3"},
  };
  for (const Case& c : cases) {
    // With -resolveOnly the table is the only source of addresses, so the answer cannot come from
    // the machine's resolver.
    const Ran ran = batch({"-pacFile", kData + "/addresses.pac", "-profile", "chromium", "-resolve",
                           c.resolve, "-resolveOnly"},
                          "http://a.example/\n");
    EXPECT_EQ(ran.exitStatus, 0) << c.resolve << ": " << ran.err;
    EXPECT_NE(ran.out.find("\"Answer\":\"" + c.answer + "\""), std::string::npos)
        << c.resolve << ": " << ran.out;
  }
}

// The trace's Failure item names the line of the script where a thrown error
// was made; the report's Error keeps the one-question program's text.
TEST(Batch, TheTraceNamesTheLineOfAFailureInsideTheScript) {
  struct Case {
    std::string pacFile;
    std::string url;
    // What the report's Error says. For a failure inside a question it names just the URL, and the
    // script's own message is found in the trace alone.
    std::string error;
    std::string failure;  // the trace's last item
  };
  // The first script loads and then fails in a way chosen by the host of the URL. The other two
  // fail at the load, one while running and one while being parsed.
  const std::string query = kData + "/fails_in_query.pac";
  const std::string load = kData + "/fails_at_load.pac";
  const std::string syntax = kLookup + "/missing_close_brace.pac";
  const Case cases[] = {
      {query, "http://undefined/", "failed to find a proxy for: http://undefined/",
       "ReferenceError: 'notDefinedAnywhere' is not defined (line 4)"},
      {query, "http://null/", "failed to find a proxy for: http://null/",
       "TypeError: cannot read property 'proxy' of null (line 8)"},
      {query, "http://thrown/", "failed to find a proxy for: http://thrown/",
       "RangeError: asked to throw (line 11)"},
      // A thrown value that is no error object carries no line.
      {query, "http://string/", "failed to find a proxy for: http://string/",
       "a string, which has no line"},
      {load, "http://a/", "error parsing a pac file: ReferenceError: 'setUp' is not defined",
       "error parsing a pac file: ReferenceError: 'setUp' is not defined (line 4)"},
      // A syntax error tells its line and column already.
      {syntax, "http://a/",
       "error parsing a pac file: (anonymous): Line 7:1 Unexpected end of input",
       "error parsing a pac file: (anonymous): Line 7:1 Unexpected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pacFile + " " + c.url);
    const Ran ran = batch({"-pacFile", c.pacFile, "-trace"}, c.url + "\n");
    // A script that did not load ends the run with status 4.
    EXPECT_EQ(ran.exitStatus, c.pacFile == query ? 0 : 4) << ran.err;
    // The whole output is compared, so there is exactly one report, and its trace is the load item
    // followed by the failure with nothing in between. The load item is there even when the load
    // failed.
    EXPECT_EQ(
        ran.out,
        R"({"URL":)" + json(c.url) + R"(,"Proxy":{},"Error":)" + json(c.error) +
            R"(,"Answer":"","Entries":[],"Trace":[{"Load":"file","Engine":"duktape"},{"Failure":)" +
            json(c.failure) + "}]}\n");
    // The added line number must not leak into Error: that part has to equal what the one-question
    // program prints.
    EXPECT_NE(ran.out.find(proxyAndError(c.pacFile, c.url)), std::string::npos) << ran.out;
  }
}

// A script that calls a helper until its time is up: its trace keeps the
// first 8 MiB of items and counts the rest, so neither the program's memory
// nor the report grows with the time; the next question is traced afresh.
TEST(Batch, AQuestionsTraceIsBounded) {
  // Time for several times the 8 MiB of calls on a busy machine: a quiet
  // one makes them in a fraction of a second and a million more in 2 s; the
  // sanitizers' build is several times slower.
  const std::string timeout = testing_support::kSanitized ? "8s" : "3s";
  // Two questions are asked so that the second shows whether the allowance starts again.
  const Ran ran = batch({"-pacFile", kData + "/flood.pac", "-trace", "-timeout", timeout},
                        "http://a/\nhttp://b/\n");
  ASSERT_EQ(ran.exitStatus, 0);
  const std::vector<std::string> reports = lines(ran.out);
  ASSERT_EQ(reports.size(), 2U);
  for (const std::string& report : reports) {
    // 9 MiB leaves one for the report's other fields and the closing items on top of the 8 MiB of
    // trace.
    EXPECT_LT(report.size(), std::size_t{9} << 20U);
    // The count of dropped items follows the items that were kept, so its absence means that the
    // bound was never reached and the test proved nothing.
    const std::size_t dropped = report.find(R"(,{"Dropped":)");
    ASSERT_NE(dropped, std::string::npos) << report.substr(0, 300);
    // The failure is still recorded after the trace is full, as the very last item. The brace at
    // the start of the expected text closes the Dropped item, so nothing may stand between the
    // two.
    EXPECT_TRUE(report.ends_with(R"x(},{"Failure":"the script ran out of time ()x" + timeout +
                                 R"x()"}]})x"))
        << report.substr(report.size() - 200);
  }
  if (!testing_support::kSanitized) {  // the sanitizers keep freed memory a while
    // About 210 million bytes for the whole process, engine included: a trace kept without a bound
    // would outgrow it.
    EXPECT_LT(ran.peakResidentBytes, 200LL << 20U);
  }
}

TEST(Batch, ConsoleLinesNeverReachStandardOutput) {
  const Ran ran = batch({"-pacFile", kLookup + "/console_lines.pac"}, "http://a/\nhttp://b/\n");
  EXPECT_EQ(ran.exitStatus, 0);
  EXPECT_EQ(lines(ran.out).size(), 2U) << ran.out;
  for (const std::string& line : lines(ran.out)) {
    // The first 8 characters of a report, up to the quote that opens the URL; a console line mixed
    // into the output would not start this way.
    EXPECT_EQ(line.substr(0, 8), "{\"URL\":\"") << line;
  }
  // Shows that the script did write to its console; otherwise the checks above would hold for a
  // silent script too.
  EXPECT_NE(ran.err, "");
}

TEST(Batch, OptionErrors) {
  struct Case {
    std::vector<std::string> args;
    // Compared without its line feed; the usage text follows it.
    std::string firstLine;  // of standard error
  };
  const Case cases[] = {
      {{}, "tarnwick-batch: missing -pacFile"},
      {{"-urls", "x"}, "tarnwick-batch: missing -pacFile"},
      {{"-pacFile", "p", "-resolve", "a=1.2.3"},
       R"(invalid value "a=1.2.3" for flag -resolve: "1.2.3" is not an IPv4 or IPv6 address)"},
      {{"-pacFile", "p", "-resolve", "a=1.2.3.4+::g"},
       R"(invalid value "a=1.2.3.4+::g" for flag -resolve: "::g" is not an IPv4 or IPv6 address)"},
      {{"-pacFile", "p", "-resolve", "a=1.2.3.4+"},
       R"(invalid value "a=1.2.3.4+" for flag -resolve: an address list ends with +)"},
      {{"-pacFile", "p", "-profile", "safari"},
       R"(invalid value "safari" for flag -profile: not one of tarnwick, chromium and firefox)"},
      {{"-pacFile", "p", "-resolve=a=1.2.3.4,b"},
       R"(invalid value "a=1.2.3.4,b" for flag -resolve: the pair "b" is not name=address)"},
      {{"-pacFile", "p", "-resolve", "=1.2.3.4"},
       R"(invalid value "=1.2.3.4" for flag -resolve: the pair "=1.2.3.4" is not name=address)"},
      {{"-pacFile", "p", "-now", "2026-12-16 09:30"},
       R"(invalid value "2026-12-16 09:30" for flag -now: not an RFC 3339 time such as 2026-12-16T09:30:00Z)"},
      {{"-pacFile", "p", "-timeout", "0s"},
       R"(invalid value "0s" for flag -timeout: the time must be positive)"},
      {{"-pacFile", "p", "-timeout", "30"},
       R"(invalid value "30" for flag -timeout: not a duration such as 30s, 1.5s, 500ms or 1m30s)"},
      {{"-pacFile", "p", "-timeout", "5 s"},
       R"(invalid value "5 s" for flag -timeout: not a duration such as 30s, 1.5s, 500ms or 1m30s)"},
      {{"-pacFile", "p", "-timeout", "99999999999h"},
       R"(invalid value "99999999999h" for flag -timeout: too large: the largest duration is 2562047h47m16.854775807s)"},
      {{"-pacFile", "p", "-timeout=2562047h47m16.854775808s"},
       R"(invalid value "2562047h47m16.854775808s" for flag -timeout: too large: the largest duration is 2562047h47m16.854775807s)"},
      {{"-pacFile", "p", "-failFast=maybe"},
       R"(invalid boolean value "maybe" for -failFast: parse error)"},
      {{"-pacFile", "p", "-myIp", "banana"},
       R"(invalid value "banana" for flag -myIp: "banana" is not an IPv4 address)"},
      {{"-pacFile", "p", "-myIp=10.0.0.256"},
       R"(invalid value "10.0.0.256" for flag -myIp: "10.0.0.256" is not an IPv4 address)"},
      {{"-pacFile", "p", "-myIp", "10.0.0"},
       R"(invalid value "10.0.0" for flag -myIp: "10.0.0" is not an IPv4 address)"},
      {{"-pacFile", "p", "-myIp", "::1"},
       R"(invalid value "::1" for flag -myIp: "::1" is not an IPv4 address)"},
      {{"-pacFile", "p", "-engine", "v8"},
       R"(invalid value "v8" for flag -engine: not one of auto, duktape and spidermonkey)"},
      {{"-pacFile", "p", "-trace=maybe"},
       R"(invalid boolean value "maybe" for -trace: parse error)"},
      {{"-pacFile", "p", "-url", "x"}, "flag provided but not defined: -url"},
      {{"-pacFile"}, "flag needs an argument: -pacFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    std::vector<std::string> args = {kBatch};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran ran = run(args);
    EXPECT_EQ(ran.exitStatus, 2);
    // Errors in the options are found before anything is answered, so standard output stays empty.
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.substr(0, ran.err.find('\n')), c.firstLine);
    // The leading line feed requires the usage to come after the message, not in place of it.
    EXPECT_NE(ran.err.find("\nUsage of " + kBatch + ":\n  -engine name\n"), std::string::npos)
        << ran.err;
  }
  // Asking for help gives the usage with no message before it, and the same status 2 as an error,
  // while -version ends with 0.
  const Ran help = run({kBatch, "-h"});
  EXPECT_EQ(help.exitStatus, 2);
  EXPECT_EQ(help.err.substr(0, help.err.find('\n')), "Usage of " + kBatch + ":");
  const Ran version = run({kBatch, "-version"});
  EXPECT_EQ(version.exitStatus, 0);
  // The program, then each engine with its version.
  EXPECT_TRUE(
      version.out.starts_with("tarnwick-batch " TARNWICK_TEST_VERSION "\n  engine duktape 2.7."))
      << version.out;
  // Compares two truth values, so a build without SpiderMonkey fails if it lists the engine, just
  // as a build with it fails if it does not.
  EXPECT_EQ(version.out.find("  engine spidermonkey JavaScript-C102.") != std::string::npos,
            testing_support::kSpiderMonkey)
      << version.out;
}

// TARNWICK_SPIDERMONKEY_MODULE names the SpiderMonkey module's file in place
// of every other place: a copy elsewhere is loaded, and a file that is not
// there leaves the engine out, even with the module beside the program;
// -version then says where it looked, and a script asked of SpiderMonkey
// fails with the same reason in its trace.
TEST(Batch, TheEnvironmentNamesTheSpiderMonkeyModule) {
  if (!testing_support::kSpiderMonkey) {
    GTEST_SKIP() << "this build has no SpiderMonkey engine";
  }
  // The place beside the program where the build puts the module. It stays there during the whole
  // test, which is what makes the missing file below a real check that the variable overrides it.
  const std::string built =
      kBatch.substr(0, kBatch.rfind('/')) + "/lib/tarnwick/libtarnwick-spidermonkey.so";
  const TempDir dir;
  const std::string copy = dir.path() + "/engine.so";
  // This form of copy_file throws when it fails, so the test cannot go on without the copy.
  std::filesystem::copy_file(built, copy);
  const std::string missing = dir.path() + "/missing.so";
  // One text for both uses below: -version prints it in parentheses, and the trace gives it as the
  // failure.
  const std::string notFound =
      "the SpiderMonkey engine could not be loaded: its module was not found (looked for " +
      missing + "; TARNWICK_SPIDERMONKEY_MODULE can name it)";

  RunOptions named;
  named.extraEnv = {"TARNWICK_SPIDERMONKEY_MODULE=" + copy};
  const Ran found = run({kBatch, "-version"}, named);
  EXPECT_NE(found.out.find("\n  engine spidermonkey JavaScript-C102."), std::string::npos)
      << found.out;
  // Listing a version shows that the module was loaded; answering a question shows that the engine
  // from the copy also works.
  const Ran answered =
      batch({"-pacFile", kExample, "-engine", "spidermonkey"}, "https://www.example.com/\n", named);
  EXPECT_NE(answered.out.find(R"("Proxy":{"http":"http://proxy.corp.example:3128")"),
            std::string::npos)
      << answered.out;

  RunOptions absent;
  absent.extraEnv = {"TARNWICK_SPIDERMONKEY_MODULE=" + missing};
  const Ran lost = run({kBatch, "-version"}, absent);
  EXPECT_NE(lost.out.find("\n  engine spidermonkey (" + notFound + ")\n"), std::string::npos)
      << lost.out;
  // The trace is asked for because the reason for the failure is looked up in its Failure item.
  const Ran asked = batch({"-pacFile", kExample, "-engine", "spidermonkey", "-trace"},
                          "https://www.example.com/\n", absent);
  EXPECT_NE(asked.out.find(R"({"Failure":)" + json(notFound) + "}"), std::string::npos)
      << asked.out;
}

// Every line the program writes of its own on standard error begins with
// its name, as its write failures do.
TEST(Batch, ItsOwnMessagesBeginWithItsName) {
  const TempDir dir;
  // Only a path: the directory is not created here.
  const std::string cache = dir.path() + "/cache";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
    int exitStatus;
    std::size_t reports;
  };
  // A file that is not there fails when it is opened, while a directory can be opened and fails
  // when it is read, hence the different verbs. Both end the run with status 1 and no report. An
  // unusable number in the environment is only a warning: the default is used, the question is
  // answered and the status is 0.
  const Case cases[] = {
      {{"-urls", dir.path() + "/none"},
       {},
       "tarnwick-batch: open " + dir.path() + "/none: No such file or directory\n",
       1,
       0},
      {{"-urls", dir.path()},
       {},
       "tarnwick-batch: read " + dir.path() + ": Is a directory\n",
       1,
       0},
      {{"-urls", dir.file("urls.txt", "http://intranet/\n")},
       {"TARNWICK_PAC_CACHE=" + cache, "TARNWICK_PAC_CACHE_STALE=soon"},
       "tarnwick-batch: TARNWICK_PAC_CACHE_STALE: \"soon\" is not a whole number of seconds; using "
       "86400\n",
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // Built by hand, since batch() would add a -urls of its own to the one in each row.
    std::vector<std::string> args = {kBatch, "-pacFile", kExample};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options;
    options.extraEnv = c.env;
    const Ran ran = run(args, options);
    EXPECT_EQ(ran.exitStatus, c.exitStatus);
    // Equality with all of standard error rules out further lines without the name.
    EXPECT_EQ(ran.err, c.err);
    EXPECT_EQ(lines(ran.out).size(), c.reports) << ran.out;
  }
}

// A script that never loads still gets each line its report, the load's
// failure, and the run ends with status 4; -failFast ends it after the
// first report. A script that loads ends with 0 either way.
TEST(Batch, AScriptThatNeverLoadsEndsWithStatusFour) {
  const TempDir dir;
  const std::string threeUrls = dir.file("three.txt", "http://a/\nhttp://b/\nhttp://c/\n");
  // No lines means no questions, yet the script is still loaded: its row expects no report and
  // status 4.
  const std::string none = dir.file("none.txt", "");
  const std::string missing = dir.path() + "/missing.pac";
  const std::string missingError =
      "error parsing a pac file: open " + missing + ": no such file or directory";
  const std::string thrown = "error parsing a pac file: ReferenceError: 'setUp' is not defined";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string error;  // every report's, empty when the script loaded
    // Three URLs give three reports, unless -failFast stops after the first failed load.
    std::size_t reports;
    int exitStatus;
  };
  // The rows differ in the kind of load failure, in -failFast and in the number of questions. The
  // last one shows that -failFast concerns the load alone and leaves a script that loads its three
  // reports.
  const Case cases[] = {
      {"a script that throws at load",
       {"-pacFile", kData + "/fails_at_load.pac", "-urls", threeUrls},
       thrown,
       3,
       4},
      {"a file that is not there", {"-pacFile", missing, "-urls", threeUrls}, missingError, 3, 4},
      {"with -failFast",
       {"-pacFile", missing, "-failFast", "-urls", threeUrls},
       missingError,
       1,
       4},
      {"with -failFast and a trace",
       {"-pacFile", missing, "-failFast", "-trace", "-urls", threeUrls},
       missingError,
       1,
       4},
      {"no questions at all", {"-pacFile", missing, "-urls", none}, "", 0, 4},
      {"a script that loads, with -failFast",
       {"-pacFile", kExample, "-failFast", "-urls", threeUrls},
       "",
       3,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {kBatch};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran ran = run(args);
    EXPECT_EQ(ran.exitStatus, c.exitStatus);
    EXPECT_EQ(ran.err, "");
    const std::vector<std::string> reports = lines(ran.out);
    // Also keeps the index below within the three URLs, as no row expects more reports than that.
    ASSERT_EQ(reports.size(), c.reports) << ran.out;
    const char* const urls[] = {"http://a/", "http://b/", "http://c/"};
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const std::string start = R"({"URL":")" + std::string(urls[i]) + R"(","Proxy":)";
      EXPECT_TRUE(reports[i].starts_with(start)) << reports[i];
      // The rows with an empty error either have no reports or come from a script that loads, and
      // for those the start of each line is enough.
      if (!c.error.empty()) {
        EXPECT_NE(reports[i].find(R"("Proxy":{},"Error":)" + json(c.error)), std::string::npos)
            << reports[i];
      }
    }
  }
}

TEST(Batch, ReadsStandardInputWithoutOrWithADash) {
  const TempDir dir;
  RunOptions options;
  // Both runs take their input from this file: without -urls, and with the dash that names
  // standard input outright.
  options.stdinPath = dir.file("urls.txt", "http://intranet/\n");
  const std::string expected =
      R"({"URL":"http://intranet/","Proxy":{},"Error":"","Answer":"DIRECT","Entries":["DIRECT"]})"
      "\n";
  EXPECT_EQ(run({kBatch, "-pacFile", kExample}, options).out, expected);
  EXPECT_EQ(run({kBatch, "-pacFile", kExample, "-urls", "-"}, options).out, expected);
}

TEST(Batch, AnswersEachLineBeforeTheNextIsWritten) {
  // The program stays alive with a pipe on each side. Reports held back in a buffer until the
  // input ends would leave the first question without its answer.
  CoProcess child({kBatch, "-pacFile", kData + "/counter.pac"});
  ASSERT_TRUE(child.started());
  for (int i = 1; i <= 1000; ++i) {
    const std::string url = "http://host" + std::to_string(i) + "/";
    // The script's own count must match the number of the question, so a line that was lost,
    // answered twice or answered late shows up as a wrong proxy.
    const std::string proxy = "http://p" + std::to_string(i) + ".example:8080";
    std::string expected = R"({"URL":")";
    expected += url;
    expected += R"(","Proxy":{"http":")";
    expected += proxy;
    expected += R"(","https":")";
    expected += proxy;
    expected += R"("},"Error":"","Answer":"PROXY p)";
    expected += std::to_string(i);
    expected += R"(.example:8080; DIRECT","Entries":[")";
    expected += proxy;
    expected += R"(","DIRECT"]})";
    // Stops at the first difference, because after one lost line all the later answers would be
    // off as well.
    ASSERT_EQ(child.ask(url), expected) << "question " << i;
  }
}

// Gives the tests below the local servers and their ports; the tests above do without them.
class BatchFetch : public testing_support::ServersTest {};

TEST_F(BatchFetch, AnAddressIsFetchedOnceForAHundredQuestions) {
  std::string input;
  for (int i = 0; i < 100; ++i) {
    input += "http://host" + std::to_string(i) + ".example/\n";
  }
  RunOptions options;
  // The request has to reach the local server itself, or its log would not show it.
  options.unsetEnv = kProxyVariables;
  const Ran ran =
      batch({"-pacFile", "http://127.0.0.1:" + std::to_string(servers->http) + "/script.pac?batch"},
            input, options);
  EXPECT_EQ(ran.exitStatus, 0) << ran.err;
  const std::vector<std::string> answers = lines(ran.out);
  // Since the fetches are counted for the whole run, the count means something only if all hundred
  // questions were answered.
  ASSERT_EQ(answers.size(), 100U);
  for (const std::string& answer : answers) {
    EXPECT_NE(
        answer.find(
            R"("Proxy":{"http":"http://10.0.0.1:3128","https":"http://10.0.0.1:3128"},"Error":"")"),
        std::string::npos)
        << answer;
  }
  const std::string requests = servers->requests();
  std::size_t fetches = 0;
  // Searches on from one character past each match, so every occurrence in the log is counted
  // once.
  for (std::size_t at = requests.find("/script.pac?batch"); at != std::string::npos;
       at = requests.find("/script.pac?batch", at + 1)) {
    ++fetches;
  }
  EXPECT_EQ(fetches, 1U) << requests;
}

// The load's time bound covers fetching the script and running it: a server
// that answers late ends the load at the bound, with the fetch's time-out
// naming it. The late server answers after 10 s, so a run that ends within
// its bound and a margin for a busy machine did not wait for it.
TEST_F(BatchFetch, TheTimeoutBoundsTheFetchAndTheScriptTogether) {
  struct Case {
    std::string address;
    // As written on the command line; the error may spell the same time differently.
    std::string timeout;
    std::string error;  // empty: the script answers
    // The same time as a number, for the check of how long the run took.
    std::chrono::milliseconds bound;
  };
  const std::string base = "http://127.0.0.1:" + std::to_string(servers->http);
  const std::string silent = "http://127.0.0.1:" + std::to_string(servers->silent) + "/x.pac";
  // The bound is given as the program prints it: -timeout 1500ms is reported as 1.5s.
  const auto timedOut = [](const std::string& address, const std::string& bound) {
    return "error parsing a pac file: Get \"" + address + "\": the fetch timed out after " + bound;
  };
  const Case cases[] = {
      {base + "/slow.pac?seconds=10", "1s", timedOut(base + "/slow.pac?seconds=10", "1s"),
       std::chrono::milliseconds(1000)},
      {silent, "1s", timedOut(silent, "1s"), std::chrono::milliseconds(1000)},
      {base + "/slow.pac?seconds=10", "1500ms", timedOut(base + "/slow.pac?seconds=10", "1.5s"),
       std::chrono::milliseconds(1500)},
      // A fetch that takes part of the bound leaves the rest to the script.
      {base + "/slow.pac?seconds=1", "8s", "", std::chrono::milliseconds(8000)},
  };
  // Past the bound: the program's start and end on a busy machine, below the
  // late server's 10 s.
  const std::chrono::milliseconds margin(testing_support::kSanitized ? 6000 : 4000);
  RunOptions options;
  options.unsetEnv = kProxyVariables;
  // A cache set in the environment must not take the place of the fetch that is being timed.
  options.unsetEnv.emplace_back("TARNWICK_PAC_CACHE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " -timeout " + c.timeout);
    const Ran ran =
        batch({"-pacFile", c.address, "-timeout", c.timeout}, "http://a/\nhttp://b/\n", options);
    EXPECT_EQ(ran.exitStatus, c.error.empty() ? 0 : 4) << ran.err;
    const std::string proxy =
        R"("Proxy":{"http":"http://10.0.0.1:3128","https":"http://10.0.0.1:3128"},"Error":"")";
    // For a failed load the Proxy is empty and Error holds the time-out's whole text, in the
    // report of each question.
    const std::string failed = R"("Proxy":{},"Error":)" + json(c.error) + ",";
    for (const std::string& answer : lines(ran.out)) {
      EXPECT_NE(answer.find(c.error.empty() ? proxy : failed), std::string::npos) << answer;
    }
    // The loop above accepts an empty output, so the count has to be checked as well.
    EXPECT_EQ(lines(ran.out).size(), 2U) << ran.out;
    EXPECT_LT(ran.elapsed, c.bound + margin);
  }
}

// With -trace the load item gives the status the server answered with,
// since any page it sends is run as the script: a 401 page that fails to
// load shows why; a fetch that got no answer has none.
TEST_F(BatchFetch, TheLoadItemCarriesTheFetchsStatus) {
  struct Case {
    std::string path;
    std::string loadItem;
    // Empty when the page that was sent loads as a script, whatever its status.
    std::string error;  // the reports' Error
    int exitStatus;
  };
  const std::string base = "http://127.0.0.1:" + std::to_string(servers->http);
  // A port that nothing listens on, so the connection is refused at once and there is no status to
  // report.
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(testing_support::freePort()) + "/x.pac";
  // The status does not decide whether the load succeeds. The 500 page is a script that runs, so
  // the run ends with 0, while the 401 and 404 pages begin with < and fail to parse. The refused
  // connection has the load item without a Status.
  const Case cases[] = {
      {base + "/script.pac", R"({"Load":"fetched","Status":200,"Engine":"duktape"})", "", 0},
      {base + "/auth.pac", R"({"Load":"fetched","Status":401,"Engine":"duktape"})",
       "error parsing a pac file: (anonymous): Line 1:1 Unexpected token <", 4},
      {base + "/error500.pac", R"({"Load":"fetched","Status":500,"Engine":"duktape"})", "", 0},
      {base + "/nowhere.pac", R"({"Load":"fetched","Status":404,"Engine":"duktape"})",
       "error parsing a pac file: (anonymous): Line 1:1 Unexpected token <", 4},
      {refused, R"({"Load":"fetched","Engine":"duktape"})",
       "error parsing a pac file: Get \"" + refused + "\": connection refused", 4},
  };
  RunOptions options;
  options.unsetEnv = kProxyVariables;
  // Without this a cached copy could be used and the load item would not describe a fetch.
  options.unsetEnv.emplace_back("TARNWICK_PAC_CACHE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Ran ran = batch({"-pacFile", c.path, "-trace"}, "http://a/\nhttp://b/\n", options);
    EXPECT_EQ(ran.exitStatus, c.exitStatus) << ran.err;
    const std::vector<std::string> reports = lines(ran.out);
    ASSERT_EQ(reports.size(), 2U) << ran.out;
    // The first report tells the load; when it failed, every report does.
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const bool told = i == 0 || !c.error.empty();
      // Works in both directions: where the load succeeded, the second report must not repeat the
      // item. The bracket in the searched text makes it the first item of the trace.
      EXPECT_EQ(reports[i].find(R"("Trace":[)" + c.loadItem) != std::string::npos, told)
          << reports[i];
      EXPECT_NE(reports[i].find(R"(,"Error":)" + json(c.error) + ","), std::string::npos)
          << reports[i];
    }
  }
}

}  // namespace
