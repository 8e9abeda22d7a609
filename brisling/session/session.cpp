#include "brisling/session/session.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answer.h"
#include "brisling/brisling.h"
#include "brisling/session/console_bound.h"
#include "brisling/session/report.h"
#include "brisling/session/trace.h"
#include "brisling/session/world.h"

namespace brisling::session {

namespace {

constexpr std::string_view kClosed = "the script was closed";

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
                        sink = std::move(settings.console)](TraceItem::Kind kind) {
    return [trace, bound, traced, sink, kind](std::string_view line) {
      if (sink && bound->admit(line.size() + 1)) {
        sink(line);
      }
      if (traced) {
        trace->add(TraceItem::text(kind, line));
      }
    };
  };
  world.console = written(TraceItem::Kind::console);
  if (profile_ != brisling::Options::Profile::tarnwick) {
    world.alert = written(TraceItem::Kind::alert);
  }
  if (traced_) {
    world.trace = [trace = trace_](const brisling::TraceCall& call) {
      trace->add(TraceItem::call(call));
    };
  } else {
    world.trace = nullptr;
  }
  brisling::Outcome<brisling::Script> loaded =
      brisling::Script::load(settings.pacFile, world, &load_);
  // What the script wrote or called while loading is no question's.
  {
    std::vector<TraceItem> none;
    trace_->take(none);
  }
  tellDropped();
  if (loaded.ok()) {
    script_ = std::move(loaded.value);
  } else {
    loadError_ = loaded.error->text();
    loadFailure_ = load_.failure;
    loadReason_ = load_.failureReason;
  }
}

brisling::Reply Session::ask(const std::string& url, std::vector<TraceItem>* trace) {
  brisling::Reply reply = loadError_ ? loadFailure(url) : script_.ask(url);
  tellDropped();
  if (traced_) {
    std::vector<TraceItem> none;
    std::vector<TraceItem>& items = trace != nullptr ? *trace : none;
    trace_->take(items);
    // The load comes before any question: the first report tells it, and so
    // does every report that its failure stands for.
    if (!loadTold_ || loadError_) {
      items.insert(items.begin(), TraceItem::load(load_));
      loadTold_ = true;
    }
    if (reply.rebuilt) {
      items.insert(items.begin(), TraceItem::rebuilt(*reply.rebuilt));
    }
    // A browser profile's first item says what the script was asked, or by
    // which rule it was not.
    if (reply.query) {
      items.insert(items.begin(), TraceItem::query(*reply.query));
    } else if (reply.bypass) {
      items.insert(items.begin(), TraceItem::text(TraceItem::Kind::bypass, *reply.bypass));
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
  const brisling::Reply reply = ask(url_, &traceItems_);
  reporter_.append(out, url_, reply, &traceItems_);
}

brisling::Reply Session::answerTooLong(std::string_view start, std::string& out) {
  brisling::Reply reply;
  reply.error = brisling::Error(std::string(kLineTooLong));
  reply.failure = kLineTooLong;
  detail::fallBack(profile_, reply.entries);
  const std::vector<TraceItem> none;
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
