// The script fetch: one GET of an http or https address.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::http {

/// Fetches `address` and returns the response body, whatever the status.
/// An address that is not a valid URL fails with the URL parser's error; every
/// other failure reads `Get "<address>": <reason>`, the address written back
/// with any password shown as "***".
[[nodiscard]] Outcome<std::string> fetch(std::string_view address);

}  // namespace platform::http
