// The native half of the Python module `brisling`: a loaded script asked
// questions, with the interpreter's lock released while the engine works.
// The Python half (brisling/__init__.py) gives it its Pythonic shape.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brisling/brisling.h"
#include "brisling/session/session.h"
#include "platform/text/text.h"

namespace py = pybind11;

// tarnwick-batch's session, which lives in the library (brisling/session).
namespace tarnwick {
namespace batch = brisling::session;
}  // namespace tarnwick

namespace {

using tarnwick::batch::Answers;
using tarnwick::batch::kMaxLine;

constexpr std::string_view kInvalidValue = "invalid value ";
constexpr std::string_view kForTimeout = " for timeout: ";
constexpr std::string_view kNotANumber = "not a number of seconds";
constexpr std::string_view kAskedFromConsole =
    "a Script cannot be asked from its own console callback: the question that called it "
    "holds the script until the callback returns";

/// The most seconds a script time may be: the programs' largest duration.
constexpr double kMostSeconds = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e9;

/// The ValueError for a refused `timeout`, in the words tarnwick-batch gives
/// for a refused -timeout.
[[noreturn]] void refuseTimeout(double timeout, std::string_view reason) {
  throw py::value_error(std::string(kInvalidValue) + std::string(py::repr(py::float_(timeout))) +
                        std::string(kForTimeout) + std::string(reason));
}

void checkTimeout(double timeout) {
  if (std::isnan(timeout)) {
    refuseTimeout(timeout, kNotANumber);
  }
  if (timeout <= 0) {
    refuseTimeout(timeout, tarnwick::batch::kTimeNotPositive);
  }
  if (timeout >= kMostSeconds) {
    refuseTimeout(timeout, std::string(tarnwick::batch::kTimeTooLarge) +
                               std::string(platform::text::kLargestDuration));
  }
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
        PyUnicode_Substring(object, 0, static_cast<Py_ssize_t>(tarnwick::batch::kShownPrefix)));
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
    out.start = std::string(out.bytes.substr(0, 4 * tarnwick::batch::kShownPrefix));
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
    During(tarnwick::batch::Session& session, bool stops) {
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
  static inline tarnwick::batch::Session* asking = nullptr;
};

/// The console callback running on this thread, if any: a question asked
/// from within it would wait for the question that called it.
thread_local const void* runningConsole = nullptr;

/// A script loaded once. Questions to it come one at a time (a mutex), from
/// whichever Python thread asks, each without the interpreter's lock.
class NativeScript {
 public:
  NativeScript(const std::string& pacFile, double timeout, const std::string& engine,
               const std::string& profile, std::optional<std::string> myIp,
               const std::optional<Answers>& resolve, bool resolveOnly,
               std::optional<std::int64_t> now, py::object console, bool trace) {
    checkTimeout(timeout);
    tarnwick::batch::SessionSettings settings;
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
      throw py::value_error("engine must be \"auto\", \"duktape\" or \"spidermonkey\", not \"" +
                            engine + "\"");
    }
    if (profile == "chromium") {
      options.profile = brisling::Options::Profile::chromium;
    } else if (profile == "firefox") {
      options.profile = brisling::Options::Profile::firefox;
    } else if (profile != "tarnwick") {
      throw py::value_error("profile must be \"tarnwick\", \"chromium\" or \"firefox\", not \"" +
                            profile + "\"");
    }
    options.myIpAddress = std::move(myIp);
    if (now) {
      options.clock = [seconds = *now] { return seconds; };
    }
    if (resolve || resolveOnly) {
      auto answers = std::make_shared<Answers>(resolve.value_or(Answers{}));
      tarnwick::batch::resolveFrom(options, std::move(answers), resolveOnly);
    }
    if (!console.is_none()) {
      // Called on the engine's thread while the asking thread waits without
      // the lock; the callback gets it for as long as it runs.
      // An engine given up at its bound may drop its copy later, on its own
      // thread: the callable is let go with the lock held, wherever that is.
      auto sink =
          std::shared_ptr<py::object>(new py::object(std::move(console)), [](py::object* held) {
            const py::gil_scoped_acquire lock;
            delete held;
          });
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
    session_ = std::make_unique<tarnwick::batch::Session>(std::move(settings));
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
      throw LookupFailure(std::string(tarnwick::batch::kLineTooLong));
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
    py::dict out;
    for (const auto& [scheme, proxy] : reply.proxy) {
      out[py::str(scheme)] = py::str(brisling::proxyText(proxy));
    }
    return out;
  }

  /// (report line, proxy map, error, answer): the line as tarnwick-batch
  /// writes it for `url`, without its line feed.
  py::tuple ask(const py::str& text) {
    notFromConsole();
    const bool ctrlC = CtrlC::stopsQuestions();
    const Utf8 url = utf8Of(text);
    std::string line;
    brisling::Reply reply;
    {
      const py::gil_scoped_release released;
      const std::lock_guard<std::mutex> one(mutex_);
      if (url.tooLong) {
        session_->answerTooLong(url.start, line);
        reply.error = brisling::Error(std::string(tarnwick::batch::kLineTooLong));
      } else {
        url_.assign(url.bytes);
        std::vector<std::string> trace;
        const CtrlC::During stoppable(*session_, ctrlC);
        reply = session_->ask(url_, &trace);
        reporter_.append(line, url_, reply, session_->traced() ? &trace : nullptr);
      }
    }
    checkSignals();
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
    }
    py::dict proxy;
    for (const auto& [scheme, address] : reply.proxy) {
      proxy[py::str(scheme)] = py::str(brisling::proxyText(address));
    }
    return py::make_tuple(py::str(line), proxy, py::str(reply.error ? reply.error->text() : ""),
                          py::str(reply.answer));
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
  std::unique_ptr<tarnwick::batch::Session> session_;
  std::shared_ptr<py::object> console_;
  tarnwick::batch::Reporter reporter_;
};

}  // namespace

PYBIND11_MODULE(_native, module) {
  module.doc() = "The native half of brisling: see the brisling package.";
  CtrlC::noteMainThread();
  py::register_exception<NativeScript::LookupFailure>(module, "NativeLookupError",
                                                      PyExc_RuntimeError);
  py::register_exception<NotUtf8>(module, "NativeTextError", PyExc_ValueError);
  py::class_<NativeScript>(module, "NativeScript")
      .def(py::init<const std::string&, double, const std::string&, const std::string&,
                    std::optional<std::string>, std::optional<Answers>, bool,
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
  module.attr("VERSION") = TARNWICK_VERSION;
}
