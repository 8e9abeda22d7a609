// Each engine the build has, driven through the one engine interface alone,
// with natives of the test's own: what the interface promises holds on every
// engine alike, without anything of PAC.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/duktape/duktape_engine.h"
#include "platform/engine/engine.h"
#include "platform/engine/spidermonkey/loader.h"
#include "platform/engine/spidermonkey/spidermonkey_engine.h"
#include "platform/engine/thread/bounds.h"
#include "platform/engine/thread/engine_thread.h"
#include "platform/error/error.h"
#include "support/engines.h"

namespace platform::engine {
namespace {

// The natives every engine is given: a global, a method of a plain object,
// a typed one, one whose host call throws, and one that builds a RegExp.
enum NativeIndex : std::size_t { kTwice, kJoin, kTyped, kBoom, kMatches };
// The rows stand in the order of NativeIndex, because the engine hands the host a row's position
// and TestHost::call switches on it; a row moved without its enumerator gets another native's
// answer. The number after the name is what a script reads as length: 1 for twice, 2 for typed,
// while kVariadic shows as 0 for box.join.
const std::array<Native, 5> kNatives = {{
    {"", "twice", 1, false, false, "twice"},
    {"box", "join", kVariadic, false, false, "box.join"},
    {"", "typed", 2, true, false, "typed"},
    {"", "boom", 0, false, false, "boom"},
    {"", "matches", 2, false, false, "matches", true},
}};

// Plays the host for the natives above: it records what the engine passes and gives a fixed kind
// of answer for each index. Text answers are built in the member text_, so they are still there
// after call has returned, until a later call writes to it.
class TestHost final : public Host {
 public:
  NativeValue call(std::size_t index, std::span<const std::string_view> arguments,
                   std::uint64_t strings) override {
    // The arguments are copied into strings of the host's own, since views may not outlast the
    // call and the tests read them later. This comes before the switch, so that even a call that
    // ends in a throw is recorded.
    calls.emplace_back(arguments.begin(), arguments.end());
    switch (index) {
      case kTwice:
        text_ = std::string(arguments[0]) + std::string(arguments[0]);
        return NativeValue{NativeValue::Kind::text, false, 0, text_};
      case kJoin:
        // text_ still holds the answer of an earlier native. In the first test twice leaves "xx"
        // there, and without this the join would give "xx,x,..." instead of "x,...".
        text_.clear();
        for (const std::string_view argument : arguments) {
          // The comma depends on whether text has gathered yet, not on the position, so leading
          // empty arguments leave no comma behind.
          text_ += text_.empty() ? "" : ",";
          text_ += argument;
        }
        return NativeValue{NativeValue::Kind::text, false, 0, text_};
      case kTyped:
        // The mask of string arguments goes back as a number, which lets a script show what the
        // engine worked out: a string as the second argument alone gives 2.
        return NativeValue{NativeValue::Kind::number, false, static_cast<double>(strings), {}};
      case kBoom:
        throw std::runtime_error("no more");
      case kMatches:
        // The host hands back the pattern alone. The engine compiles it, tests the first argument
        // against it and reports the outcome through regexpTested.
        text_ = std::string(arguments[1]);
        return NativeValue{NativeValue::Kind::regexp, false, 0, text_};
      default:
        return {};
    }
  }
  void regexpTested(std::size_t index, std::span<const std::string_view> arguments,
                    bool matched) override {
    // An index other than that of matches is written as "?", so a report for the wrong native
    // fails the comparison in the test.
    tested.push_back(std::string(index == kMatches ? "matches " : "? ") +
                     std::string(arguments[0]) + (matched ? " yes" : " no"));
  }

  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> tested;

 private:
  std::string text_;
};

// One engine on a thread of its own, every call made there.
class EngineUnderTest {
 public:
  // The thread comes first, since start already runs on it. The checks are EXPECT because the
  // ASSERT forms return from the function with a value, which a constructor cannot do.
  explicit EngineUnderTest(const std::string& name) {
    Outcome<std::unique_ptr<EngineThread>> started = EngineThread::startDedicated();
    EXPECT_FALSE(started.error);
    thread_ = std::move(started.value);
    // The first number is 256 << 20, or 268 435 456. The stack size is that of the thread the
    // calls are made on, and the address of the member deadline is what lets a test's expire()
    // reach a running script.
    const Options options{256U << 20U, EngineThread::kStackBytes, &deadline, nullptr};
    if (name == "duktape") {
      engine_ = createDuktape(options);
    } else {
      const Outcome<const EngineModule*>& module = spiderMonkey();
      EXPECT_TRUE(module.ok()) << module.error->text();
      engine_ = createSpiderMonkey(*module.value, options);
    }
    // The outcome is kept rather than checked here, so that a test can assert it and print its
    // message.
    onThread([&] { started_ = engine_->start(kNatives, host); });
  }
  // The engine is both shut down and deleted on its own thread. Without the reset here, the
  // member's destructor would delete it on the test's thread.
  ~EngineUnderTest() {
    onThread([&] { engine_->destroy(); });
    onThread([&] { engine_.reset(); });
  }
  // The engine holds the address of deadline and calls back into host, so an object that moved
  // would leave it pointing at the old place.
  EngineUnderTest(const EngineUnderTest&) = delete;
  EngineUnderTest& operator=(const EngineUnderTest&) = delete;
  EngineUnderTest(EngineUnderTest&&) = delete;
  EngineUnderTest& operator=(EngineUnderTest&&) = delete;

  template <typename Task>
  void onThread(Task task) {
    // ASSERT_TRUE leaves just this function, which must return void for it. The callers therefore
    // take their results through captured references, and a task that did not run leaves them a
    // default result.
    ASSERT_TRUE(thread_->run(task));
  }
  Result run(const std::string& source, std::string* compiled = nullptr) {
    Result result;
    onThread([&] { result = engine_->run(source, compiled); });
    return result;
  }
  Result runKept(const std::string& compiled) {
    Result result;
    onThread([&] { result = engine_->runKept(compiled); });
    return result;
  }
  CallResult call(const std::string& function, const std::vector<std::string_view>& arguments,
                  Answer answer = Answer::anyValue) {
    CallResult result;
    onThread([&] { result = engine_->callGlobal(function, arguments, answer); });
    return result;
  }
  // Tests use this on their own thread, between tasks, to ask about the engine's state; scripts go
  // through run and call instead.
  Engine& engine() { return *engine_; }
  [[nodiscard]] const Result& started() const { return started_; }

  // Declared ahead of the thread and the engine, deadline and host are destroyed after them, as
  // the engine refers to both.
  Deadline deadline;
  TestHost host;

 private:
  std::unique_ptr<EngineThread> thread_;
  std::unique_ptr<Engine> engine_;
  Result started_;
};

class EngineInterfaceTest : public ::testing::TestWithParam<std::string> {};

TEST_P(EngineInterfaceTest, NativesAreDefinedFromTheTableAndCallTheHost) {
  EngineUnderTest engine(GetParam());
  ASSERT_EQ(engine.started().status, Status::ok) << engine.started().message;
  ASSERT_EQ(engine
                .run("function f(a, b) { return twice(a) + '|' + box.join(a, b, 3); }"
                     "function shape() { return [typeof twice, twice.length, typeof box,"
                     " box.join.length, typed.length].join(' '); }"
                     "function typedOf() { return typed('s', 5) + typed(5, 's'); }")
                .status,
            Status::ok);
  // The second argument is one non-ASCII letter in two UTF-8 bytes, which must come through in
  // both directions. The number 3 reaches box.join as text, because that native is not typed.
  const CallResult joined = engine.call("f", {"x", "\xC3\xBC"});
  EXPECT_EQ(joined.result.status, Status::ok) << joined.result.message;
  EXPECT_EQ(joined.called, Called::value);
  EXPECT_EQ(joined.value, "xx|x,\xC3\xBC,3");
  EXPECT_EQ(engine.call("shape", {}).value, "function 1 object 0 2");
  // Bit 0 for the first call's string, bit 1 for the second's: 1 + 2.
  EXPECT_EQ(engine.call("typedOf", {}).value, "3");
  // f makes two host calls and typedOf two more, while shape just reads properties. The check is
  // fatal because back() needs a vector that is not empty.
  ASSERT_GE(engine.host.calls.size(), 4U);
  // A typed native gets the empty text for what is not a string.
  EXPECT_EQ(engine.host.calls.back(), (std::vector<std::string>{"", "s"}));
}

TEST_P(EngineInterfaceTest, CallGlobalSaysWhatItFound) {
  EngineUnderTest engine(GetParam());
  // arity reports both the count and the type of what arrives, so a filler argument added by the
  // engine would show: a call with none must give "0:undefined".
  ASSERT_EQ(engine
                .run("var notAFunction = 1;"
                     "function number() { return 42; }"
                     "function arity() { return arguments.length + ':' + typeof arguments[0]; }"
                     "function object() { return { toString: function () { return 'made'; } }; }")
                .status,
            Status::ok);
  struct Case {
    std::string function;
    std::vector<std::string_view> arguments;
    Answer answer;
    Called called;
    std::string value;
  };
  // Finding no function, or an answer of the wrong type, is not a script error: the status stays
  // ok and Called tells the cases apart. An object is turned to text by its toString under
  // anyValue but refused under stringOnly.
  const std::vector<Case> cases = {
      {"number", {}, Answer::anyValue, Called::value, "42"},
      {"number", {}, Answer::stringOnly, Called::notAString, ""},
      {"object", {}, Answer::anyValue, Called::value, "made"},
      {"object", {}, Answer::stringOnly, Called::notAString, ""},
      {"arity", {"a", "b", "c"}, Answer::stringOnly, Called::value, "3:string"},
      {"arity", {}, Answer::anyValue, Called::value, "0:undefined"},
      {"absent", {"a"}, Answer::anyValue, Called::missing, ""},
      {"notAFunction", {}, Answer::anyValue, Called::notCallable, ""},
  };
  for (const Case& c : cases) {
    const CallResult result = engine.call(c.function, c.arguments, c.answer);
    EXPECT_EQ(result.result.status, Status::ok) << c.function << ": " << result.result.message;
    EXPECT_EQ(result.called, c.called) << c.function;
    EXPECT_EQ(result.value, c.value) << c.function;
  }
}

TEST_P(EngineInterfaceTest, WhatAScriptThrowsIsReadBack) {
  EngineUnderTest engine(GetParam());
  ASSERT_EQ(engine
                .run("function error() {\n  throw new TypeError('no text');\n}\n"
                     "function text() { throw 'plain'; }"
                     "function anonymous() { var e = new Error(); e.name = ''; throw e; }")
                .status,
            Status::ok);
  struct Case {
    std::string function;
    bool isError;
    std::string name;
    std::string message;
    std::optional<long> line;
  };
  // A thrown string is no Error, so it has no line and its text becomes the message.
  const std::vector<Case> cases = {
      {"error", true, "TypeError", "no text", 2},
      {"text", false, "", "plain", std::nullopt},
      {"anonymous", true, "", "", 4},
  };
  for (const Case& c : cases) {
    const CallResult thrown = engine.call(c.function, {});
    EXPECT_EQ(thrown.result.status, Status::thrown) << c.function;
    EXPECT_EQ(thrown.result.isError, c.isError) << c.function;
    EXPECT_EQ(thrown.result.name, c.name) << c.function;
    EXPECT_EQ(thrown.result.message, c.message) << c.function;
    EXPECT_EQ(thrown.result.line, c.line) << c.function;
  }
  const Result syntax = engine.run("var a = 1;\nvar = 2;");
  EXPECT_EQ(syntax.status, Status::syntax);
  EXPECT_EQ(syntax.line, 2);
  // The engine stays usable.
  EXPECT_EQ(engine.engine().unusable(), Unusable::no);
  EXPECT_EQ(engine.call("text", {}).result.status, Status::thrown);
}

TEST_P(EngineInterfaceTest, AHostFaultStopsTheScriptAndNamesTheNative) {
  EngineUnderTest engine(GetParam());
  // The script tries to catch the failure. Were the host's exception passed on as an ordinary
  // script error, f would return 'caught' with status ok.
  ASSERT_EQ(engine.run("function f() { try { boom(); } catch (e) { return 'caught'; } }").status,
            Status::ok);
  const CallResult fault = engine.call("f", {});
  EXPECT_EQ(fault.result.status, Status::fault);
  EXPECT_EQ(fault.result.message, "boom threw: no more");
  EXPECT_EQ(engine.engine().unusable(), Unusable::faulted);
  EXPECT_TRUE(engine.engine().broken());
}

TEST_P(EngineInterfaceTest, ARegExpIsBuiltByTheEngineAndTheHostHearsOfIt) {
  EngineUnderTest engine(GetParam());
  // Overwriting the global RegExp shows that the native does not look the constructor up by name.
  // Testing the same pattern twice in one call shows that the first test leaves nothing behind
  // that changes the second.
  ASSERT_EQ(engine
                .run("RegExp = null;"
                     "function f(a, b) { return matches(a, b) + ' ' + matches(a, b); }"
                     "function bad() { try { matches('x', '('); } catch (e) { return e.name; } }")
                .status,
            Status::ok);
  EXPECT_EQ(engine.call("f", {"abc", "^a.c$"}).value, "true true");
  EXPECT_EQ(engine.call("f", {"abd", "^a.c$"}).value, "false false");
  EXPECT_EQ(engine.host.tested, (std::vector<std::string>{"matches abc yes", "matches abc yes",
                                                          "matches abd no", "matches abd no"}));
  // A pattern that does not compile is the script's own error, which it can catch, unlike a host
  // fault.
  EXPECT_EQ(engine.call("bad", {}).value, "SyntaxError");
}

TEST_P(EngineInterfaceTest, ACompiledFormRunsOnAnotherEngineOfTheSameKind) {
  std::string compiled;
  {
    EngineUnderTest engine(GetParam());
    // On a fresh engine loaded is undefined, so the sum is 0 + 1. Any state carried over with the
    // compiled form would make the second engine answer "kept 2".
    ASSERT_EQ(engine
                  .run("var loaded = (loaded || 0) + 1; function f() { return 'kept ' + loaded; }",
                       &compiled)
                  .status,
              Status::ok);
    EXPECT_FALSE(compiled.empty());
  }
  EngineUnderTest again(GetParam());
  EXPECT_EQ(again.runKept(compiled).status, Status::ok);
  EXPECT_EQ(again.call("f", {}).value, "kept 1");
  // rfind from position 0 finds the text there or not at all, so this asks whether the identity
  // starts with the engine's name and a space.
  EXPECT_EQ(again.engine().compiledIdentity().rfind(GetParam() + " ", 0), 0U)
      << again.engine().compiledIdentity();
}

TEST_P(EngineInterfaceTest, TheDeadlineStopsARunawayScript) {
  EngineUnderTest engine(GetParam());
  ASSERT_EQ(engine.run("function spin() { for (;;) { try { twice('x'); } catch (e) {} } }").status,
            Status::ok);
  // The native the loop calls sees the time up, whatever the engine's own
  // checks: no engine lets the script go on.
  engine.deadline.expire();
  // The time is up before the call begins, so the result does not hang on timing. As spin swallows
  // whatever it can catch, an interruption that a script could catch would leave it looping.
  const CallResult stopped = engine.call("spin", {});
  EXPECT_EQ(stopped.result.status, Status::interrupted) << stopped.result.message;
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineInterfaceTest,
                         ::testing::ValuesIn(testing_support::engineNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           // The engine's name becomes part of the test's name, where GoogleTest
                           // takes letters, digits and underscores and refuses duplicates.
                           return param.param;
                         });

}  // namespace
}  // namespace platform::engine
