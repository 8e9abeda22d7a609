#include "platform/http/http.h"

#include "platform/url/url.h"

namespace platform::http {

namespace {

constexpr std::string_view kGet = "Get ";
constexpr std::string_view kUnsupportedScheme = "unsupported protocol scheme ";
constexpr std::string_view kFetchUnavailable =
    "fetching a script over the network is not built yet";

Error getError(const url::Url& address, std::string_view reason) {
  std::string text(kGet);
  text += url::quote(url::toRedactedString(address));
  text += ": ";
  text += reason;
  return Error(std::move(text));
}

}  // namespace

Outcome<std::string> fetch(std::string_view address) {
  Outcome<url::Url> parsed = url::parse(address);
  if (parsed.error) {
    return {{}, std::move(parsed.error)};
  }
  const url::Url& u = parsed.value;
  if (u.scheme != "http" && u.scheme != "https") {
    return {{}, getError(u, std::string(kUnsupportedScheme) + url::quote(u.scheme))};
  }
  return {{}, getError(u, kFetchUnavailable)};
}

}  // namespace platform::http
