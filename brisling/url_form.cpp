/*
 * Moves a parsed URL's fields into the library's type, and writes a library URL out by handing the
 * module a view of it.
 */
#include "url_form.h"

#include <utility>

#include "brisling/brisling.h"
#include "platform/url/url.h"
#include "platform/url/url_parts.h"

namespace brisling::detail {

namespace url = platform::url;

Url fromModule(url::Url&& parsed) {
  Url out;
  out.scheme = std::move(parsed.scheme);
  out.opaque = std::move(parsed.opaque);
  // No user part stays distinct from an empty one; passwordSet likewise keeps an empty password
  // apart from none.
  if (parsed.user) {
    out.user = Userinfo{std::move(parsed.user->username), std::move(parsed.user->password),
                        parsed.user->passwordSet};
  }
  out.host = std::move(parsed.host);
  out.path = std::move(parsed.path);
  out.rawPath = std::move(parsed.rawPath);
  out.forceQuery = parsed.forceQuery;
  out.rawQuery = std::move(parsed.rawQuery);
  out.fragment = std::move(parsed.fragment);
  return out;
}

void appendProxyText(std::string& out, const Url& proxy) { url::appendText(out, url::view(proxy)); }

}  // namespace brisling::detail
