#include "brisling/session/session.h"

#include <optional>
#include <utility>

#include "answer.h"
#include "platform/json/json.h"

namespace brisling::session {

namespace {

constexpr std::string_view kClosed = "the script was closed";

void writeValue(platform::json::Writer& out, const brisling::TraceValue& value) {
  switch (value.kind) {
    case brisling::TraceValue::Kind::null:
      out.null();
      return;
    case brisling::TraceValue::Kind::boolean:
      out.boolean(value.boolean);
      return;
    case brisling::TraceValue::Kind::number:
      out.number(value.number);
      return;
    case brisling::TraceValue::Kind::text:
      out.string(value.text);
      return;
  }
}

std::string callItem(const brisling::TraceCall& call) {
  platform::json::Writer out;
  out.beginObject();
  out.key("Call");
  out.string(call.name);
  out.key("Args");
  out.beginArray();
  for (const brisling::TraceValue& argument : call.arguments) {
    writeValue(out, argument);
  }
  out.endArray();
  out.key("Result");
  writeValue(out, call.result);
  out.endObject();
  return out.finish().value;
}

/// Where the script came from: {"Load":"file"}, {"Load":"fetched"}, or
/// {"Load":"cache","State":"fresh|revalidated|stale"}, with the fetch's
/// failure as "Reason" for a stale copy, and the server's "Status" where
/// the text is its answer (fetched, or revalidated) and a response came.
std::string loadItem(const brisling::LoadReport& load) {
  using Origin = brisling::LoadReport::Origin;
  using State = brisling::LoadReport::CacheState;
  platform::json::Writer out;
  out.beginObject();
  out.key("Load");
  switch (load.origin) {
    case Origin::file:
      out.string("file");
      break;
    case Origin::fetched:
      out.string("fetched");
      break;
    case Origin::cache:
      out.string("cache");
      out.key("State");
      switch (load.cacheState) {
        case State::fresh:
          out.string("fresh");
          break;
        case State::revalidated:
          out.string("revalidated");
          break;
        case State::stale:
          out.string("stale");
          out.key("Reason");
          out.string(load.staleReason);
          break;
      }
      break;
  }
  if (load.status) {
    out.key("Status");
    out.number(*load.status);
  }
  out.key("Engine");
  out.string(load.engine);
  out.endObject();
  return out.finish().value;
}

/// A question on an engine rebuilt from the loaded text, and why:
/// {"Rebuilt":"<reason>","Engine":"<engine>"}.
std::string rebuiltItem(const brisling::Reply::Rebuilt& rebuilt) {
  platform::json::Writer out;
  out.beginObject();
  out.key("Rebuilt");
  out.string(rebuilt.reason);
  out.key("Engine");
  out.string(rebuilt.engine);
  out.endObject();
  return out.finish().value;
}

/// What a browser profile passed to the script: {"Query":["<url>","<host>"]}.
std::string queryItem(const brisling::Reply::Query& query) {
  platform::json::Writer out;
  out.beginObject();
  out.key("Query");
  out.beginArray();
  out.string(query.url);
  out.string(query.host);
  out.endArray();
  out.endObject();
  return out.finish().value;
}

}  // namespace

void resolveFrom(brisling::Options& options, std::shared_ptr<const Answers> answers, bool only) {
  options.resolver = [answers, only, system = brisling::systemResolver()](const std::string& name) {
    if (const auto found = answers->find(name); found != answers->end()) {
      // The first IPv4 address of the list.
      for (const std::string& address : found->second) {
        if (address.find(':') == std::string::npos) {
          return std::optional<std::string>(address);
        }
      }
      return std::optional<std::string>();
    }
    return only ? std::nullopt : system(name);
  };
  options.addressResolver = [answers = std::move(answers), only,
                             system = brisling::systemAddressResolver()](const std::string& name) {
    if (const auto found = answers->find(name); found != answers->end()) {
      return found->second;
    }
    return only ? std::vector<std::string>() : system(name);
  };
}

Session::Session(SessionSettings settings)
    : trace_(std::make_shared<Trace>()),
      consoleBound_(std::make_shared<ConsoleBound>()),
      notice_(settings.notice ? std::move(settings.notice) : settings.console),
      traced_(settings.trace),
      profile_(settings.options.profile) {
  brisling::Options& world = settings.options;
  // Console lines and alerts go the same way, within one bound, each under
  // its own name in a trace (which has a bound of its own).
  const auto written = [trace = trace_, bound = consoleBound_, traced = traced_,
                        sink = std::move(settings.console)](std::string_view key) {
    return [trace, bound, traced, sink, key](std::string_view line) {
      if (sink && bound->admit(line.size() + 1)) {
        sink(line);
      }
      if (traced) {
        trace->add(textItem(key, line));
      }
    };
  };
  world.console = written("Console");
  if (profile_ != brisling::Options::Profile::tarnwick) {
    world.alert = written("Alert");
  }
  if (traced_) {
    world.trace = [trace = trace_](const brisling::TraceCall& call) { trace->add(callItem(call)); };
  } else {
    world.trace = nullptr;
  }
  brisling::Outcome<brisling::Script> loaded =
      brisling::Script::load(settings.pacFile, world, &load_);
  // What the script wrote or called while loading is no question's.
  static_cast<void>(trace_->take());
  tellDropped();
  if (loaded.ok()) {
    script_ = std::move(loaded.value);
  } else {
    loadError_ = loaded.error->text();
    loadFailure_ = load_.failure;
    loadReason_ = load_.failureReason;
  }
}

brisling::Reply Session::ask(const std::string& url, std::vector<std::string>* trace) {
  brisling::Reply reply = loadError_ ? loadFailure(url) : script_.ask(url);
  tellDropped();
  if (traced_) {
    std::vector<std::string> items = trace_->take();
    // The load comes before any question: the first report tells it, and so
    // does every report that its failure stands for.
    if (!loadTold_ || loadError_) {
      items.insert(items.begin(), loadItem(load_));
      loadTold_ = true;
    }
    if (reply.rebuilt) {
      items.insert(items.begin(), rebuiltItem(*reply.rebuilt));
    }
    // A browser profile's first item says what the script was asked, or by
    // which rule it was not.
    if (reply.query) {
      items.insert(items.begin(), queryItem(*reply.query));
    } else if (reply.bypass) {
      items.insert(items.begin(), textItem("Bypass", *reply.bypass));
    }
    if (trace != nullptr) {
      *trace = std::move(items);
    }
  }
  return reply;
}

void Session::answer(std::string_view line, std::string& out) {
  if (line.size() > kMaxLine) {
    answerTooLong(line, out);
    return;
  }
  url_.assign(line);
  if (!traced_) {
    reporter_.append(out, url_, ask(url_, nullptr), nullptr);
    return;
  }
  std::vector<std::string> trace;
  const brisling::Reply reply = ask(url_, &trace);
  reporter_.append(out, url_, reply, &trace);
}

brisling::Reply Session::answerTooLong(std::string_view start, std::string& out) {
  brisling::Reply reply;
  reply.error = brisling::Error(std::string(kLineTooLong));
  reply.failure = kLineTooLong;
  detail::fallBack(profile_, reply.entries);
  const std::vector<std::string> none;
  reporter_.append(out, cutBeforeCharacter(start, kShownPrefix), reply, traced_ ? &none : nullptr);
  return reply;
}

void Session::tellDropped() {
  if (std::optional<std::string> note = consoleBound_->finish(); note && notice_) {
    notice_(*note);
  }
}

void Session::close() {
  script_ = brisling::Script();
  if (!loadError_) {
    // As an engine that failed: every later question aborts.
    loadFailure_ = brisling::LoadReport::Failure::engine;
    loadReason_ = kClosed;
    loadError_ = detail::loadError(loadFailure_, loadReason_).text();
  }
}

// The report the one-question program gives for this load failure.
brisling::Reply Session::loadFailure(const std::string& url) const {
  brisling::Reply reply;
  detail::readLoadFailure(loadFailure_, loadReason_, load_.failureLine, url, profile_, reply);
  return reply;
}

}  // namespace brisling::session
