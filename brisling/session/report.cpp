#include "brisling/session/report.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brisling/brisling.h"
#include "platform/json/json.h"
#include "url_form.h"

namespace brisling::session {

namespace {

namespace json = platform::json;

/// The engine's reason for a failure, with the script's line when it told one.
std::string failureItem(const std::string& failure, const std::optional<long>& line) {
  if (!line) {
    return TraceItem::text(TraceItem::Kind::failure, failure).json();
  }
  return TraceItem::text(TraceItem::Kind::failure,
                         failure + " (line " + std::to_string(*line) + ")")
      .json();
}

}  // namespace

std::string_view cutBeforeCharacter(std::string_view text, std::size_t size) {
  if (size >= text.size()) {
    return text;
  }
  // A continuation byte of UTF-8 is 10xxxxxx.
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0U) == 0x80U) {
    --size;
  }
  return text.substr(0, size);
}

// The members in a fixed order, no blanks between tokens: what
// platform::json::Writer writes for them, written in place.
void Reporter::append(std::string& out, std::string_view url, const brisling::Reply& reply,
                      const std::vector<TraceItem>* trace) {
  out += R"({"URL":)";
  json::appendString(out, url);
  out += R"(,"Proxy":{)";
  // The map holds "http" and "https", in byte order, with the same URL: the
  // second is written as a copy of the first.
  const brisling::Url* written = nullptr;
  std::size_t writtenAt = 0;
  std::size_t writtenSize = 0;
  for (const auto& [scheme, proxy] : reply.proxy) {
    if (written != nullptr) {
      out.push_back(',');
    }
    json::appendString(out, scheme);
    out.push_back(':');
    if (written != nullptr && *written == proxy) {
      out.reserve(out.size() + writtenSize);  // the copy's source stays in place
      out.append(out.data() + writtenAt, writtenSize);
      continue;
    }
    proxyText_.clear();
    detail::appendProxyText(proxyText_, proxy);
    writtenAt = out.size();
    json::appendString(out, proxyText_);
    writtenSize = out.size() - writtenAt;
    written = &proxy;
  }
  out += R"(},"Error":)";
  json::appendString(out, reply.error ? std::string_view(reply.error->text()) : std::string_view());
  out += R"(,"Answer":)";
  json::appendString(out, cutBeforeCharacter(reply.answer, kMaxAnswer));
  if (reply.answer.size() > kMaxAnswer) {
    out += R"(,"AnswerCut":)";
    out += std::to_string(reply.answer.size());
  }
  out += R"(,"Entries":[)";
  bool first = true;
  for (const std::string& entry : reply.entries) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    json::appendString(out, entry);
  }
  out.push_back(']');
  if (trace != nullptr) {
    out += R"(,"Trace":[)";
    first = true;
    for (const TraceItem& item : *trace) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      out += item.json();
    }
    if (reply.failure) {
      if (!first) {
        out.push_back(',');
      }
      out += failureItem(*reply.failure, reply.failureLine);
    }
    out.push_back(']');
  }
  out += "}\n";
}

}  // namespace brisling::session
