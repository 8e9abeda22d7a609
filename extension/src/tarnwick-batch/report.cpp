/*
 * Turns one reply into one line of JSON. report writes the members in a fixed order, and
 * appendReport adds the result and its line feed to the caller's buffer, so reports can gather
 * there. textItem encodes small objects on their own, which report then places inside its trace
 * array.
 */
#include "report.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/json/json.h"

namespace tarnwick::batch {

namespace {

constexpr std::string_view kMarshalError = "marshal error";

/// The engine's reason for a failure, with the script's line when it told one.
std::string failureItem(const std::string& failure, const std::optional<long>& line) {
  if (!line) {
    return textItem("Failure", failure);
  }
  return textItem("Failure", failure + " (line " + std::to_string(*line) + ")");
}

/// The report of one question, without its line feed; `trace` when tracing.
std::string report(std::string_view url, const brisling::Reply& reply,
                   const std::vector<std::string>* trace) {
  platform::json::Writer out;
  out.beginObject();
  out.key("URL");
  out.string(url);
  out.key("Proxy");
  out.beginObject();
  for (const auto& [scheme, proxy] : reply.proxy) {  // std::map keeps keys in byte order
    out.key(scheme);
    out.string(brisling::proxyText(proxy));
  }
  out.endObject();
  out.key("Error");
  // Written without an error too, as an empty string, so the key is there either way.
  out.string(reply.error ? reply.error->text() : std::string());
  out.key("Answer");
  out.string(reply.answer);
  out.key("Entries");
  out.beginArray();
  for (const std::string& entry : brisling::parsePacValue(reply.answer)) {
    out.string(entry);
  }
  out.endArray();
  // An empty trace still gives the "Trace" array; a null one leaves out both the key and the
  // reply's failure.
  if (trace != nullptr) {
    out.key("Trace");
    out.beginArray();
    for (const std::string& item : *trace) {
      // Items are JSON already; string() would quote them a second time.
      out.raw(item);
    }
    if (reply.failure) {
      out.raw(failureItem(*reply.failure, reply.failureLine));
    }
    out.endArray();
  }
  out.endObject();
  platform::Outcome<std::string> encoded = out.finish();
  // The plain text takes the place of the whole report, and appendReport still ends it with a line
  // feed, so the question keeps its line.
  if (encoded.error) {
    return std::string(kMarshalError);
  }
  return std::move(encoded.value);
}

}  // namespace

std::string textItem(std::string_view key, std::string_view text) {
  platform::json::Writer out;
  out.beginObject();
  out.key(key);
  out.string(text);
  out.endObject();
  return out.finish().value;
}

void appendReport(std::string& out, std::string_view url, const brisling::Reply& reply,
                  const std::vector<std::string>* trace) {
  out += report(url, reply, trace);
  out.push_back('\n');
}

}  // namespace tarnwick::batch
