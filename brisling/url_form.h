// The library's URL (`brisling::Url`) and the URL module's value, one
// conversion each way: a parsed proxy address becomes the library's, and the
// library's is written back through the module. Internal to the library and
// the sessions of this tree.
#pragma once

#include <string>

#include "brisling/brisling.h"

namespace platform::url {
struct Url;
}  // namespace platform::url

namespace brisling::detail {

/// The library's form of the URL module's parsed URL, whose texts it takes.
[[nodiscard]] Url fromModule(platform::url::Url&& parsed);

/// Appends the written form of `proxy` (what `proxyText` gives) to `out`.
void appendProxyText(std::string& out, const Url& proxy);

}  // namespace brisling::detail
