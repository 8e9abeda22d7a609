// The hermetic world a session may be given: the names its resolver answers
// itself, and the address myIpAddress() returns. Read and checked here once,
// for tarnwick-batch's -resolve and -myIp and the Python module's resolve=
// and my_ip=, so that both refuse the same values with the same words and
// keep the same form of what they accept.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisling::session {

/// Names and the addresses each resolves to, in order (none: it does not
/// resolve).
using Answers = std::map<std::string, std::vector<std::string>, std::less<>>;

/// Reads one address: IPv4 as four decimal parts (leading zeros allowed),
/// kept as written, or IPv6 in any of its text forms, appended to `out` in
/// its canonical form. The reason when it is neither:
/// `"<address>" is not an IPv4 or IPv6 address`.
[[nodiscard]] std::optional<std::string> readAddress(std::string_view address,
                                                     std::vector<std::string>& out);

/// Reads the addresses of one name, several joined by `+` (none when
/// `joined` is empty), appending each to `out` as `readAddress` does. The
/// reason when one is no address, or `an address list ends with +`.
[[nodiscard]] std::optional<std::string> readAddresses(std::string_view joined,
                                                       std::vector<std::string>& out);

/// The reason a pair of a resolver table is refused: its name is missing
/// (`the pair "<pair>" is not name=address`).
[[nodiscard]] std::string notNameAddress(std::string_view pair);

/// Reads a resolver table, `name=address,name=address…`, each address as
/// `readAddresses` reads it; into `answers` when given (a later pair for
/// the same name replaces an earlier one). Nothing when `list` is empty. The
/// reason when a pair or an address is malformed.
[[nodiscard]] std::optional<std::string> readAnswers(std::string_view list, Answers* answers);

/// Checks what myIpAddress() is to return: a dotted IPv4 address (leading
/// zeros allowed), kept as written; empty stands for none. The reason when
/// it is refused: `"<address>" is not an IPv4 address`.
[[nodiscard]] std::optional<std::string> checkMyIp(std::string_view address);

}  // namespace brisling::session
