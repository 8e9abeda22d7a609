// The native half of the Python module `brisling`: a loaded script asked
// questions, with the interpreter's lock released while the engine works.
// The Python half (brisling/__init__.py) gives it its Pythonic shape.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brisling/brisling.h"
#include "session.h"

namespace py = pybind11;

namespace {

using tarnwick::batch::Answers;

/// A script loaded once. Questions to it come one at a time (a mutex), from
/// whichever Python thread asks, each without the interpreter's lock.
class NativeScript {
 public:
  NativeScript(const std::string& pacFile, double timeout, const std::string& engine,
               const std::string& profile, std::optional<std::string> myIp,
               const std::optional<Answers>& resolve, bool resolveOnly,
               std::optional<std::int64_t> now, py::object console, bool trace) {
    if (!(timeout > 0) || !std::isfinite(timeout)) {
      throw py::value_error("timeout must be a positive number of seconds, not " +
                            std::to_string(timeout));
    }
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
    } else if (profile != "spec") {
      throw py::value_error("profile must be \"spec\", \"chromium\" or \"firefox\", not \"" +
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
        try {
          (*sink)(py::str(line.data(), line.size()));
        } catch (py::error_already_set& error) {
          error.discard_as_unraisable("brisling console callback");
        }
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
  py::dict findProxy(const std::string& url) {
    brisling::Reply reply;
    {
      const py::gil_scoped_release released;
      const std::lock_guard<std::mutex> one(mutex_);
      reply = session_->ask(url, nullptr);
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
  py::tuple ask(const std::string& url) {
    std::string line;
    brisling::Reply reply;
    {
      const py::gil_scoped_release released;
      const std::lock_guard<std::mutex> one(mutex_);
      std::vector<std::string> trace;
      reply = session_->ask(url, &trace);
      reporter_.append(line, url, reply, session_->traced() ? &trace : nullptr);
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
    std::string out;
    {
      const py::gil_scoped_release released;
      const std::lock_guard<std::mutex> one(mutex_);
      session_->answer(line, out);
    }
    checkSignals();
    if (!out.empty() && out.back() == '\n') {
      out.pop_back();
    }
    return {out};
  }

  void close() {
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

  std::mutex mutex_;
  std::unique_ptr<tarnwick::batch::Session> session_;
  std::shared_ptr<py::object> console_;
  tarnwick::batch::Reporter reporter_;
};

}  // namespace

PYBIND11_MODULE(_native, module) {
  module.doc() = "The native half of brisling: see the brisling package.";
  py::register_exception<NativeScript::LookupFailure>(module, "NativeLookupError",
                                                      PyExc_RuntimeError);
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
