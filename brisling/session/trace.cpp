/*
 * Makes the items of a trace. Each factory copies the engine's values into one alternative of
 * `Fields` and writes the item's JSON text in the same step, so the values that Python reads and
 * the text that a report joins agree from then on. Calls, one-text items and the dropped count are
 * put together by hand in a string, while loads, rebuilds and queries go through a
 * platform::json::Writer. The length of the finished text is what `Trace::add` counts against
 * kMaxTraceBytes.
 */
#include "brisling/session/trace.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "brisling/brisling.h"
#include "platform/json/json.h"

namespace brisling::session {

namespace {

// The texts of a Load item.
constexpr std::string_view kFile = "file";
constexpr std::string_view kFetched = "fetched";
constexpr std::string_view kCache = "cache";
constexpr std::string_view kFresh = "fresh";
constexpr std::string_view kRevalidated = "revalidated";
constexpr std::string_view kStale = "stale";

// The values of a call, written as platform::json::Writer writes them, into
// the item's one text: a call is written for each helper a traced script
// calls, and a writer of its own would take several allocations for it.
void appendValue(std::string& out, const brisling::TraceValue& value) {
  // There is no default: a kind without a case here would append nothing and leave a key or a
  // comma with no value after it, which is not JSON.
  switch (value.kind) {
    case brisling::TraceValue::Kind::null:
      out += "null";
      return;
    case brisling::TraceValue::Kind::boolean:
      out += value.boolean ? "true" : "false";
      return;
    case brisling::TraceValue::Kind::number: {
      platform::json::Writer number;
      number.number(value.number);
      out += number.finish().value;
      return;
    }
    case brisling::TraceValue::Kind::text:
      platform::json::appendString(out, value.text);
      return;
  }
}

/// Appends `"<key>":` after the item's `{` or a member's `,`.
void appendKey(std::string& out, std::string_view key) {
  platform::json::appendString(out, key);
  out.push_back(':');
}

std::string_view keyOf(TraceItem::Kind kind) {
  switch (kind) {
    case TraceItem::Kind::call:
      return kCallKey;
    case TraceItem::Kind::console:
      return kConsoleKey;
    case TraceItem::Kind::alert:
      return kAlertKey;
    case TraceItem::Kind::bypass:
      return kBypassKey;
    case TraceItem::Kind::failure:
      return kFailureKey;
    case TraceItem::Kind::load:
      return kLoadKey;
    case TraceItem::Kind::rebuilt:
      return kRebuiltKey;
    case TraceItem::Kind::query:
      return kQueryKey;
    case TraceItem::Kind::dropped:
      return kDroppedKey;
  }
  // Reached only for a value that is none of the enumerators; the key is then empty.
  return {};
}

}  // namespace

std::string_view TraceItem::key() const { return keyOf(kind_); }

TraceItem TraceItem::call(const brisling::TraceCall& call) {
  Call fields{std::string(call.name), call.arguments, call.result};
  // A guess at the length, to save regrowing. The fixed parts, `{"Call":"","Args":[],"Result":}`,
  // take 31 bytes, and the 8 for each argument leave room for its quotes and comma or for a word
  // such as `false`. Escapes or long numbers may exceed it, and the string then grows.
  std::size_t size = fields.name.size() + 32;
  for (const brisling::TraceValue& argument : fields.arguments) {
    size += argument.text.size() + 8;
  }
  std::string json;
  json.reserve(size + fields.result.text.size());
  json.push_back('{');
  appendKey(json, kCallKey);
  platform::json::appendString(json, fields.name);
  json.push_back(',');
  appendKey(json, kArgsKey);
  json.push_back('[');
  bool first = true;
  for (const brisling::TraceValue& argument : fields.arguments) {
    if (!first) {
      json.push_back(',');
    }
    first = false;
    appendValue(json, argument);
  }
  json += "],";
  appendKey(json, kResultKey);
  appendValue(json, fields.result);
  json.push_back('}');
  // `fields` is moved only here, because the text above was written from its copies.
  return {Kind::call, std::move(fields), std::move(json)};
}

// The caller must pass a kind that holds one text: `kind` is not checked, and another one would
// give an item whose key does not match its `Text` fields.
TraceItem TraceItem::text(Kind kind, std::string_view text) {
  const std::string_view key = keyOf(kind);
  std::string json;
  // Braces, colon and two pairs of quotes make 7 bytes: `{"Console":"hi"}` has 16, and 7 + 2 + 8 =
  // 17 are reserved.
  json.reserve(key.size() + text.size() + 8);
  json.push_back('{');
  appendKey(json, key);
  platform::json::appendString(json, text);
  json.push_back('}');
  return {kind, Text{std::string(text)}, std::move(json)};
}

TraceItem TraceItem::load(const brisling::LoadReport& load) {
  using Origin = brisling::LoadReport::Origin;
  using State = brisling::LoadReport::CacheState;
  // `origin` and `state` are views, so they must point at the constants above, which outlive every
  // item, and not at text that belongs to `load`.
  Load fields;
  switch (load.origin) {
    case Origin::file:
      fields.origin = kFile;
      break;
    case Origin::fetched:
      fields.origin = kFetched;
      break;
    case Origin::cache:
      fields.origin = kCache;
      switch (load.cacheState) {
        case State::fresh:
          fields.state = kFresh;
          break;
        case State::revalidated:
          fields.state = kRevalidated;
          break;
        case State::stale:
          fields.state = kStale;
          fields.reason = load.staleReason;
          break;
      }
      break;
  }
  // Copied whatever the origin: whether a status is shown rests on the load report alone.
  fields.status = load.status;
  fields.engine = load.engine;
  // Optional members are left out rather than written as null, so a script read from a file
  // without a status gives just `{"Load":"file","Engine":…}`.
  platform::json::Writer out;
  out.beginObject();
  out.key(kLoadKey);
  out.string(fields.origin);
  if (fields.state) {
    out.key(kStateKey);
    out.string(*fields.state);
  }
  if (fields.reason) {
    out.key(kReasonKey);
    out.string(*fields.reason);
  }
  if (fields.status) {
    out.key(kStatusKey);
    out.number(*fields.status);
  }
  out.key(kEngineKey);
  out.string(fields.engine);
  out.endObject();
  std::string json = out.finish().value;
  return {Kind::load, std::move(fields), std::move(json)};
}

TraceItem TraceItem::rebuilt(const brisling::Reply::Rebuilt& rebuilt) {
  platform::json::Writer out;
  out.beginObject();
  out.key(kRebuiltKey);
  out.string(rebuilt.reason);
  out.key(kEngineKey);
  out.string(rebuilt.engine);
  out.endObject();
  std::string json = out.finish().value;
  return {Kind::rebuilt, Rebuilt{rebuilt.reason, rebuilt.engine}, std::move(json)};
}

TraceItem TraceItem::query(const brisling::Reply::Query& query) {
  platform::json::Writer out;
  out.beginObject();
  out.key(kQueryKey);
  // The two are told apart by position alone: the URL first, then the host.
  out.beginArray();
  out.string(query.url);
  out.string(query.host);
  out.endArray();
  out.endObject();
  std::string json = out.finish().value;
  return {Kind::query, Query{query.url, query.host}, std::move(json)};
}

// `Trace::take` appends this item after the bound was applied, so its own few bytes are not
// counted. A count of 3 gives `{"Dropped":3}`; the key is written without escaping, which holds
// while it is plain letters.
TraceItem TraceItem::dropped(std::size_t count) {
  std::string json = "{\"";
  json += kDroppedKey;
  json += "\":";
  json += std::to_string(count);
  json += '}';
  return {Kind::dropped, Dropped{count}, std::move(json)};
}

}  // namespace brisling::session
