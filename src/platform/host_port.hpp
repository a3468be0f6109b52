// "host:port" text as both systems' TCP layers read it; only the address checks are the system's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tekura::platform {

// Decimal digits only, 0 to 65535.
std::optional<uint16_t> parse_port(std::string_view text);

struct HostPort {
  std::string host;  // without the brackets of "[v6]:port"
  uint16_t port = 0;
  bool bracketed = false;
};

// Splits at the last colon; fails with "missing port number" or "invalid port number".
Result<HostPort> split_host_port(std::string_view address);

}  // namespace tekura::platform
