/*
 * Splits address text at its last colon and checks the port, so "[::1]:80" gives host "::1", port
 * 80 and the bracketed flag, while an empty host passes.
 */
#include "platform/host_port.hpp"

#include <charconv>

namespace tekura::platform {

std::optional<uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so the end test catches "80x" and the range test
  // "70000".
  if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

Result<HostPort> split_host_port(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port number");
  auto port = parse_port(address.substr(colon + 1));
  if (!port) return fail("invalid port number");
  std::string_view host = address.substr(0, colon);
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  return HostPort{std::string(host), *port, bracketed};
}

}  // namespace tekura::platform
