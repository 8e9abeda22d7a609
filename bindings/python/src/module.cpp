// The native half of the Python module `brisling`: a loaded script asked
// questions, and one lookup as `tarnwick` makes it, with the interpreter's
// lock released while the engine works. Answers come to Python as values:
// the proxy map, the entries and the trace, beside the report line. The
// Python half (brisling/__init__.py) gives it its Pythonic shape.
// Python.h (through pybind11) comes before any system header, as Python asks.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "brisling/brisling.h"
#include "brisling/session/console_bound.h"
#include "brisling/session/session.h"
#include "brisling/session/trace.h"
#include "brisling/session/world.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace py = pybind11;

namespace {

using brisling::session::Answers;
using brisling::session::kMaxLine;
using brisling::session::TraceItem;

constexpr std::string_view kInvalidValue = "invalid value ";
constexpr std::string_view kFor = " for ";
constexpr std::string_view kTimeoutName = "timeout";
constexpr std::string_view kMyIpName = "my_ip";
constexpr std::string_view kResolveName = "resolve";
constexpr std::string_view kNameInResolve = "a name in resolve";
// What begins the lookup's error when the script did not load, as
// brisling::FindProxy documents it: brisling.find_proxy raises LoadError
// for it, LookupError for any other.
constexpr std::string_view kErrorParsingPacFile = "error parsing a pac file: ";
// The script's line of a failure it threw, in its trace item, as the
// report writes it: "<reason> (line <n>)".
constexpr std::string_view kLineBefore = " (line ";
constexpr std::string_view kLineAfter = ")";
constexpr std::string_view kNotANumber = "not a number of seconds";
constexpr std::string_view kAskedFromConsole =
    "a Script cannot be asked from its own console callback: the question that called it "
    "holds the script until the callback returns";

/// The most seconds a script time may be: the programs' largest duration.
constexpr double kMostSeconds = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e9;

/// The ValueError for a refused argument: "invalid value <repr> for <name>:
/// <reason>", the reason in the words tarnwick-batch gives for its option.
[[noreturn]] void refuse(const py::handle& value, std::string_view name, std::string_view reason) {
  std::string text(kInvalidValue);
  text += std::string(py::repr(value));
  text += kFor;
  text += name;
  text += ": ";
  text += reason;
  throw py::value_error(text);
}

[[noreturn]] void refuseTimeout(double timeout, std::string_view reason) {
  refuse(py::float_(timeout), kTimeoutName, reason);
}

void checkTimeout(double timeout) {
  if (std::isnan(timeout)) {
    refuseTimeout(timeout, kNotANumber);
  }
  if (timeout <= 0) {
    refuseTimeout(timeout, brisling::session::kTimeNotPositive);
  }
  if (timeout >= kMostSeconds) {
    refuseTimeout(timeout, std::string(brisling::session::kTimeTooLarge) +
                               std::string(platform::text::kLargestDuration));
  }
}

/// What `my_ip` makes myIpAddress() return, checked as tarnwick-batch checks
/// -myIp: an empty text stands for none, as there.
std::optional<std::string> checkedMyIp(std::optional<std::string> myIp) {
  if (!myIp) {
    return std::nullopt;
  }
  if (const std::optional<std::string> refused = brisling::session::checkMyIp(*myIp)) {
    refuse(py::str(*myIp), kMyIpName, *refused);
  }
  if (myIp->empty()) {
    return std::nullopt;
  }
  return myIp;
}

/// The addresses of one name in `resolve`: one text, several joined by `+`,
/// or a list of texts, one address each.
using Addresses = std::variant<std::string, std::vector<std::string>>;
/// The names of `resolve` in the order the dict gives them.
using ResolveItems = std::vector<std::pair<std::string, Addresses>>;

/// `resolve` as the session takes it, each address checked and written as
/// tarnwick-batch reads -resolve: the first refused one is a ValueError
/// with tarnwick-batch's reason for it. The one pair a dict can write that
/// is not name=address, an empty name, is refused as tarnwick-batch refuses
/// "=<addresses>".
Answers readResolve(const ResolveItems& items) {
  Answers answers;
  for (const auto& [name, addresses] : items) {
    const auto* text = std::get_if<std::string>(&addresses);
    const auto* list = std::get_if<std::vector<std::string>>(&addresses);
    if (name.empty()) {
      // The pair tarnwick-batch would read: no name, the addresses after "=".
      std::string pair = "=";
      if (text != nullptr) {
        pair += *text;
      } else {
        for (std::size_t i = 0; i < list->size(); ++i) {
          pair += (i == 0 ? "" : "+") + (*list)[i];
        }
      }
      refuse(py::str(name), kNameInResolve, brisling::session::notNameAddress(pair));
    }
    std::string shown(kResolveName);
    shown += "[" + std::string(py::repr(py::str(name))) + "]";
    std::vector<std::string> found;
    if (text != nullptr) {
      if (std::optional<std::string> refused = brisling::session::readAddresses(*text, found)) {
        refuse(py::str(*text), shown, *refused);
      }
    } else {
      for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string& address = (*list)[i];
        if (std::optional<std::string> refused = brisling::session::readAddress(address, found)) {
          refuse(py::str(address), shown + "[" + std::to_string(i) + "]", *refused);
        }
      }
    }
    answers[name] = std::move(found);
  }
  return answers;
}

/// A text made for Python from UTF-8 (a byte that is not, as U+FFFD).
py::str pythonText(std::string_view text) {
  PyObject* made =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (made == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::str>(made);
}

/// The proxy map of a reply, as `requests` takes it.
py::dict proxyOf(const brisling::ProxyMap& proxy) {
  py::dict out;
  for (const auto& [scheme, address] : proxy) {
    out[pythonText(scheme)] = pythonText(brisling::proxyText(address));
  }
  return out;
}

/// The entries of a reply, as its report lists them: those its profile reads
/// from the answer ("DIRECT", "http://…", "socks5://…").
py::list entriesOf(const brisling::Reply& reply) {
  py::list out;
  for (const std::string& entry : reply.entries) {
    out.append(pythonText(entry));
  }
  return out;
}

/// A trace's text as Python's json module reads it from the report: each
/// byte that begins no valid UTF-8 sequence is U+FFFD there, as the report
/// writes it.
py::str traceText(std::string_view text) {
  PyObject* made = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (made == nullptr) {
    PyErr_Clear();
    std::string valid;
    valid.reserve(text.size() + 2);
    for (std::size_t at = 0; at < text.size();) {
      const platform::text::Decoded read = platform::text::decodeUtf8(text, at);
      if (read.valid) {
        valid.append(text.substr(at, read.length));
      } else {
        platform::text::appendUtf8(valid, platform::text::kReplacementCharacter);
      }
      at += read.length;
    }
    made = PyUnicode_DecodeUTF8(valid.data(), static_cast<Py_ssize_t>(valid.size()), nullptr);
    if (made == nullptr) {
      throw py::error_already_set();
    }
  }
  return py::reinterpret_steal<py::str>(made);
}

/// A number of a trace as Python's json module reads it from the report:
/// an int where the report writes digits only, a float where it writes a
/// fraction or an exponent, None for NaN and the infinities (written as
/// null).
py::object traceNumber(double value) {
  if (!std::isfinite(value)) {
    return py::none();
  }
  if (std::trunc(value) != value) {
    return py::float_(value);
  }
  // Every whole number below 2^53 is written as its digits; from there on,
  // where a shorter form with an exponent reads back as the same number.
  constexpr double kExactIntegers = 9007199254740992.0;
  if (std::fabs(value) >= kExactIntegers) {
    platform::json::Writer written;
    written.number(value);
    if (written.finish().value.find_first_of(".eE") != std::string::npos) {
      return py::float_(value);
    }
  }
  PyObject* made = PyLong_FromDouble(value);
  if (made == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(made);
}

py::object traceValue(const brisling::TraceValue& value) {
  switch (value.kind) {
    case brisling::TraceValue::Kind::null:
      return py::none();
    case brisling::TraceValue::Kind::boolean:
      return py::bool_(value.boolean);
    case brisling::TraceValue::Kind::number:
      return traceNumber(value.number);
    case brisling::TraceValue::Kind::text:
      return traceText(value.text);
  }
  return py::none();
}

/// One trace item as the dict json.loads makes of its written form: its
/// keys in the order the report writes them.
py::dict traceDict(const TraceItem& item) {
  py::dict out;
  const py::str key = traceText(item.key());
  std::visit(
      [&out, &key](const auto& fields) {
        using Fields = std::decay_t<decltype(fields)>;
        if constexpr (std::is_same_v<Fields, TraceItem::Call>) {
          out[key] = traceText(fields.name);
          py::list arguments;
          for (const brisling::TraceValue& argument : fields.arguments) {
            arguments.append(traceValue(argument));
          }
          out[traceText(brisling::session::kArgsKey)] = std::move(arguments);
          out[traceText(brisling::session::kResultKey)] = traceValue(fields.result);
        } else if constexpr (std::is_same_v<Fields, TraceItem::Text>) {
          out[key] = traceText(fields.text);
        } else if constexpr (std::is_same_v<Fields, TraceItem::Load>) {
          out[key] = traceText(fields.origin);
          if (fields.state) {
            out[traceText(brisling::session::kStateKey)] = traceText(*fields.state);
          }
          if (fields.reason) {
            out[traceText(brisling::session::kReasonKey)] = traceText(*fields.reason);
          }
          if (fields.status) {
            out[traceText(brisling::session::kStatusKey)] = py::int_(*fields.status);
          }
          out[traceText(brisling::session::kEngineKey)] = traceText(fields.engine);
        } else if constexpr (std::is_same_v<Fields, TraceItem::Rebuilt>) {
          out[key] = traceText(fields.reason);
          out[traceText(brisling::session::kEngineKey)] = traceText(fields.engine);
        } else if constexpr (std::is_same_v<Fields, TraceItem::Query>) {
          py::list query;
          query.append(traceText(fields.url));
          query.append(traceText(fields.host));
          out[key] = std::move(query);
        } else {
          static_assert(std::is_same_v<Fields, TraceItem::Dropped>);
          out[key] = py::int_(fields.count);
        }
      },
      item.fields());
  return out;
}

/// A question's trace as Python values: the items the session gathered,
/// then the reply's failure, in the order and the form of the report's
/// "Trace".
py::list traceOf(const std::vector<TraceItem>& items, const brisling::Reply& reply) {
  py::list out;
  for (const TraceItem& item : items) {
    out.append(traceDict(item));
  }
  if (reply.failure) {
    std::string failure = *reply.failure;
    if (reply.failureLine) {
      failure += kLineBefore;
      failure += std::to_string(*reply.failureLine);
      failure += kLineAfter;
    }
    py::dict item;
    item[pythonText(brisling::session::kFailureKey)] = pythonText(failure);
    out.append(std::move(item));
  }
  return out;
}

/// Raised when a text cannot be written as UTF-8 (a lone surrogate); the
/// Python half says which argument and where.
struct NotUtf8 : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string_view utf8View(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) {
    PyErr_Clear();
    throw NotUtf8("not UTF-8");
  }
  return {data, static_cast<std::size_t>(size)};
}

/// The UTF-8 bytes of a URL, seen in the str object itself (no copy of it is
/// made), or, for one longer than kMaxLine bytes, a copy of its start only.
struct Utf8 {
  std::string_view bytes;
  bool tooLong = false;
  std::string start;  // of a URL too long: at least the part its report shows
};

Utf8 utf8Of(const py::str& text) {
  PyObject* object = text.ptr();
  Utf8 out;
  // Each character takes at least one byte: a text of more characters than
  // kMaxLine is refused by its start alone, never encoded whole.
  if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)) > kMaxLine) {
    const auto start = py::reinterpret_steal<py::str>(
        PyUnicode_Substring(object, 0, static_cast<Py_ssize_t>(brisling::session::kShownPrefix)));
    if (!start) {
      throw py::error_already_set();
    }
    out.tooLong = true;
    out.start = std::string(utf8View(start.ptr()));
    return out;
  }
  out.bytes = utf8View(object);
  if (out.bytes.size() > kMaxLine) {
    out.tooLong = true;
    out.start = std::string(out.bytes.substr(0, 4 * brisling::session::kShownPrefix));
  }
  return out;
}

/// Ctrl-C during a question asked from the main thread. The interpreter's
/// own SIGINT handler only marks the signal, to be raised once the question
/// returns; for the question's time a handler of ours runs before it and
/// wakes, through a pipe, a thread that stops the question (the engine's
/// interrupt), so that the KeyboardInterrupt comes at once.
class CtrlC {
 public:
  /// Stops `session`'s question on SIGINT for as long as it lives, when
  /// asked on the main thread while the interpreter handles SIGINT.
  class During {
   public:
    During(brisling::session::Session& session, bool stops) {
      if (!stops || !ready()) {
        return;
      }
      struct sigaction ours {};
      ours.sa_sigaction = &CtrlC::onSignal;
      ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&ours.sa_mask);
      {
        const std::lock_guard<std::mutex> told(lock());
        asking = &session;
      }
      if (sigaction(SIGINT, &ours, &previous) != 0) {
        return;
      }
      installed_ = true;
      if ((previous.sa_flags & SA_SIGINFO) == 0 &&
          (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN)) {
        // Nothing in the interpreter handles it: left as it was.
        sigaction(SIGINT, &previous, nullptr);
        installed_ = false;
      }
    }
    ~During() {
      if (installed_) {
        sigaction(SIGINT, &previous, nullptr);
      }
      const std::lock_guard<std::mutex> told(lock());
      asking = nullptr;
    }
    During(const During&) = delete;
    During& operator=(const During&) = delete;
    During(During&&) = delete;
    During& operator=(During&&) = delete;

   private:
    bool installed_ = false;
  };

  /// Notes the interpreter's main thread; called at import.
  static void noteMainThread() {
    mainThread = py::module_::import("threading")
                     .attr("main_thread")()
                     .attr("ident")
                     .cast<unsigned long>();  // NOLINT(google-runtime-int): Python's own type
  }

  /// True when a Ctrl-C now would raise KeyboardInterrupt at once: asked on
  /// the main thread, SIGINT left to the interpreter's default handler (a
  /// program's own handler, or SIG_IGN, is left to do as it does).
  /// Called with the interpreter's lock.
  static bool stopsQuestions() {
    if (PyThread_get_thread_ident() != mainThread) {
      return false;
    }
    static const py::object* const handlers = [] {
      const py::module_ signalModule = py::module_::import("signal");
      return new py::object(py::make_tuple(signalModule.attr("getsignal"),
                                           signalModule.attr("default_int_handler"),
                                           signalModule.attr("SIGINT")));
    }();
    const auto parts = handlers->cast<py::tuple>();
    return parts[0](parts[2]).is(parts[1]);
  }

 private:
  static std::mutex& lock() {
    static std::mutex shared;
    return shared;
  }

  /// The pipe and the thread that reads it, made at the first question in
  /// each process: a child forked since has neither the parent's thread nor,
  /// after this, its pipe (which the parent's thread reads).
  static bool ready() {
    const pid_t self = getpid();
    if (watching.load(std::memory_order_acquire) == self) {
      return true;
    }
    const std::lock_guard<std::mutex> told(lock());
    if (watching.load(std::memory_order_relaxed) == self) {
      return true;
    }
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) {
      return false;
    }
    for (const int end : ends) {
      fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const int inherited = wakeWrite.exchange(ends[1]);
    if (inherited >= 0) {
      close(inherited);
      close(wakeRead);
    }
    wakeRead = ends[0];
    std::thread([readEnd = ends[0]] {
      char byte = 0;
      for (;;) {
        const ssize_t got = read(readEnd, &byte, 1);
        if (got < 0 && errno == EINTR) {
          continue;
        }
        if (got <= 0) {
          return;
        }
        const std::lock_guard<std::mutex> interrupting(lock());
        if (asking != nullptr) {
          asking->interrupt();
        }
      }
    }).detach();
    watching.store(self, std::memory_order_release);
    return true;
  }

  static void onSignal(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal);
    }
    const char byte = 1;
    static_cast<void>(write(wakeWrite.load(std::memory_order_relaxed), &byte, 1));
    errno = saved;
  }

  static inline unsigned long mainThread = 0;
  static inline std::atomic<pid_t> watching{0};  // the process the thread runs in
  static inline std::atomic<int> wakeWrite{-1};  // written from the signal handler
  static inline int wakeRead = -1;
  static inline struct sigaction previous {};
  static inline brisling::session::Session* asking = nullptr;
};

/// A Python callable held for an engine's thread, which calls it while the
/// asking thread waits without the interpreter's lock. An engine given up
/// at its bound may drop its copy later, on its own thread: the callable is
/// let go with the lock held, wherever that is.
std::shared_ptr<py::object> heldCallable(py::object callable) {
  return {new py::object(std::move(callable)), [](py::object* held) {
            const py::gil_scoped_acquire lock;
            delete held;
          }};
}

/// The console callback running on this thread, if any: a question asked
/// from within it would wait for the question that called it.
thread_local const void* runningConsole = nullptr;

/// A script loaded once. Questions to it come one at a time (a mutex), from
/// whichever Python thread asks, each without the interpreter's lock.
class NativeScript {
 public:
  NativeScript(const std::string& pacFile, double timeout, const std::string& engine,
               const std::string& profile, std::optional<std::string> myIp,
               const std::optional<ResolveItems>& resolve, bool resolveOnly,
               std::optional<std::int64_t> now, py::object console, bool trace) {
    checkTimeout(timeout);
    myIp = checkedMyIp(std::move(myIp));
    std::optional<Answers> answers;
    if (resolve) {
      answers = readResolve(*resolve);
    }
    brisling::session::SessionSettings settings;
    settings.pacFile = pacFile;
    brisling::Options& options = settings.options;
    options.cache = brisling::PacCache::fromEnvironment();
    options.scriptTime =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(timeout));
    if (engine == "duktape") {
      options.engine = brisling::Options::Engine::duktape;
    } else if (engine == "spidermonkey") {
      options.engine = brisling::Options::Engine::spidermonkey;
    } else if (engine != "auto") {
      throw py::value_error(R"(engine must be "auto", "duktape" or "spidermonkey", not ")" +
                            engine + "\"");
    }
    if (profile == "chromium") {
      options.profile = brisling::Options::Profile::chromium;
    } else if (profile == "firefox") {
      options.profile = brisling::Options::Profile::firefox;
    } else if (profile != "tarnwick") {
      throw py::value_error(R"(profile must be "tarnwick", "chromium" or "firefox", not ")" +
                            profile + "\"");
    }
    options.myIpAddress = std::move(myIp);
    if (now) {
      options.clock = [seconds = *now] { return seconds; };
    }
    if (answers || resolveOnly) {
      brisling::session::resolveFrom(
          options, std::make_shared<Answers>(std::move(answers).value_or(Answers{})), resolveOnly);
    }
    if (!console.is_none()) {
      // Called on the engine's thread while the asking thread waits without
      // the lock; the callback gets it for as long as it runs.
      std::shared_ptr<py::object> sink = heldCallable(std::move(console));
      settings.console = [sink](std::string_view line) {
        const py::gil_scoped_acquire held;
        const void* outer = std::exchange(runningConsole, sink.get());
        try {
          (*sink)(py::str(line.data(), line.size()));
        } catch (py::error_already_set& error) {
          error.discard_as_unraisable("brisling console callback");
        }
        runningConsole = outer;
      };
      console_ = std::move(sink);
    }
    settings.trace = trace;
    const py::gil_scoped_release released;
    session_ = std::make_unique<brisling::session::Session>(std::move(settings));
  }

  ~NativeScript() {
    // The engine's callbacks take the lock: release it while the engine goes.
    const py::gil_scoped_release released;
    session_.reset();
  }

  NativeScript(const NativeScript&) = delete;
  NativeScript& operator=(const NativeScript&) = delete;

  [[nodiscard]] std::optional<std::string> loadError() const { return session_->loadError(); }
  [[nodiscard]] std::string engine() const { return session_->loadReport().engine; }

  /// The proxy map, or the report's error as LookupError.
  py::dict findProxy(const py::str& text) {
    notFromConsole();
    const bool ctrlC = CtrlC::stopsQuestions();
    const Utf8 url = utf8Of(text);
    if (url.tooLong) {
      throw LookupFailure(std::string(brisling::session::kLineTooLong));
    }
    brisling::Reply reply;
    {
      const py::gil_scoped_release released;
      const std::lock_guard<std::mutex> one(mutex_);
      const CtrlC::During stoppable(*session_, ctrlC);
      url_.assign(url.bytes);
      reply = session_->ask(url_, nullptr);
    }
    checkSignals();
    if (reply.error) {
      throw LookupFailure(reply.error->text());
    }
    return proxyOf(reply.proxy);
  }

  /// (report line, proxy map, error, answer, entries, trace): the line as
  /// tarnwick-batch writes it for `url`, without its line feed, and what it
  /// shows as Python values (the trace empty when not tracing).
  py::tuple ask(const py::str& text) {
    notFromConsole();
    const bool ctrlC = CtrlC::stopsQuestions();
    const Utf8 url = utf8Of(text);
    std::string line;
    brisling::Reply reply;
    std::vector<TraceItem> trace;
    {
      const py::gil_scoped_release released;
      const std::lock_guard<std::mutex> one(mutex_);
      if (url.tooLong) {
        reply = session_->answerTooLong(url.start, line);
      } else {
        url_.assign(url.bytes);
        const CtrlC::During stoppable(*session_, ctrlC);
        reply = session_->ask(url_, &trace);
        reporter_.append(line, url_, reply, session_->traced() ? &trace : nullptr);
      }
    }
    checkSignals();
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
    }
    return py::make_tuple(py::str(line), proxyOf(reply.proxy),
                          pythonText(reply.error ? reply.error->text() : ""),
                          pythonText(reply.answer), entriesOf(reply),
                          session_->traced() ? traceOf(trace, reply) : py::list());
  }

  /// The report line of one input line, exactly as tarnwick-batch answers
  /// it (a line longer than it answers gets its report of that), without
  /// its line feed.
  py::str answerLine(std::string_view line) {
    notFromConsole();
    const bool ctrlC = CtrlC::stopsQuestions();
    std::string out;
    {
      const py::gil_scoped_release released;
      const std::lock_guard<std::mutex> one(mutex_);
      const CtrlC::During stoppable(*session_, ctrlC);
      session_->answer(line, out);
    }
    checkSignals();
    if (!out.empty() && out.back() == '\n') {
      out.pop_back();
    }
    return {out};
  }

  void close() {
    notFromConsole();
    const py::gil_scoped_release released;
    const std::lock_guard<std::mutex> one(mutex_);
    session_->close();
  }

  /// Raised as brisling.LookupError by the module.
  struct LookupFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

 private:
  // A Ctrl-C that came while the engine worked is raised once it answered.
  static void checkSignals() {
    if (PyErr_CheckSignals() != 0) {
      throw py::error_already_set();
    }
  }

  /// A question from the console callback of this script would wait for
  /// the question running it: refused at once instead.
  void notFromConsole() const {
    if (console_ && runningConsole == console_.get()) {
      throw std::runtime_error(std::string(kAskedFromConsole));
    }
  }

  std::mutex mutex_;
  std::string url_;  // the URL asked, its memory reused
  std::unique_ptr<brisling::session::Session> session_;
  std::shared_ptr<py::object> console_;
  brisling::session::Reporter reporter_;
};

/// Raised as brisling.LoadError by the module.
struct LoadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// One lookup as `tarnwick` makes it, through brisling::FindProxy: the
/// engine it chooses (Duktape for every script Duktape loads), one time
/// bound of `timeout` seconds for the load and the question together, and
/// its proxy map, or its error as LoadError (the script did not load) or
/// LookupError. `console` gets the lookup's console lines, the first MiB of
/// them for the load and the question together as `tarnwick` bounds them,
/// then the line that says how many bytes were dropped.
py::dict findProxyOnce(const std::string& pacFile, const py::str& text, double timeout,
                       py::object console) {
  checkTimeout(timeout);
  const std::string url(utf8View(text.ptr()));
  brisling::Options options;
  options.cache = brisling::PacCache::fromEnvironment();
  options.scriptTime =
      std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(timeout));
  const std::shared_ptr<py::object> sink = heldCallable(std::move(console));
  const auto bound = std::make_shared<brisling::session::ConsoleBound>();
  const auto tell = [sink](std::string_view line) {
    try {
      (*sink)(py::str(line.data(), line.size()));
    } catch (py::error_already_set& error) {
      error.discard_as_unraisable("brisling console callback");
    }
  };
  options.console = [tell, bound](std::string_view line) {
    if (bound->admit(line.size() + 1)) {
      const py::gil_scoped_acquire held;
      tell(line);
    }
  };
  brisling::Outcome<brisling::ProxyMap> found;
  {
    const py::gil_scoped_release released;
    found = brisling::FindProxy(pacFile, url, options);
  }
  if (const std::optional<std::string> note = bound->finish()) {
    tell(*note);
  }
  if (PyErr_CheckSignals() != 0) {
    throw py::error_already_set();
  }
  if (found.error) {
    const std::string& error = found.error->text();
    if (error.starts_with(kErrorParsingPacFile)) {
      throw LoadFailure(error);
    }
    throw NativeScript::LookupFailure(error);
  }
  return proxyOf(found.value);
}

}  // namespace

PYBIND11_MODULE(_native, module) {
  module.doc() = "The native half of brisling: see the brisling package.";
  CtrlC::noteMainThread();
  py::register_exception<NativeScript::LookupFailure>(module, "NativeLookupError",
                                                      PyExc_RuntimeError);
  py::register_exception<NotUtf8>(module, "NativeTextError", PyExc_ValueError);
  py::register_exception<LoadFailure>(module, "NativeLoadError", PyExc_RuntimeError);
  py::class_<NativeScript>(module, "NativeScript")
      .def(py::init<const std::string&, double, const std::string&, const std::string&,
                    std::optional<std::string>, std::optional<ResolveItems>, bool,
                    std::optional<std::int64_t>, py::object, bool>(),
           py::arg("pac_file"), py::arg("timeout"), py::arg("engine"), py::arg("profile"),
           py::arg("my_ip"), py::arg("resolve"), py::arg("resolve_only"), py::arg("now"),
           py::arg("console"), py::arg("trace"))
      .def_property_readonly("load_error", &NativeScript::loadError)
      .def_property_readonly("engine", &NativeScript::engine)
      .def("find_proxy", &NativeScript::findProxy, py::arg("url"))
      .def("ask", &NativeScript::ask, py::arg("url"))
      .def("answer_line", &NativeScript::answerLine, py::arg("line"))
      .def("close", &NativeScript::close);
  module.def("find_proxy", &findProxyOnce, py::arg("pac_file"), py::arg("url"), py::arg("timeout"),
             py::arg("console"));
  module.attr("VERSION") = TARNWICK_VERSION;
}
