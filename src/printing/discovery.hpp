// Which printers exist and whether one is ready: spooler listing, status checks, the network scan.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_strict.hpp"
#include "platform/spooler.hpp"
#include "platform/tcp.hpp"

namespace tekura {

// How long a network printer's status check may wait; the runtime's timings carry them so tests
// can shorten them.
struct StatusLimits {
  std::chrono::milliseconds connect{1500};
  // For the answers to the real-time status requests together. A printer that stays silent
  // this long is one that does not speak them: it counts as ready, as a bare connect did.
  std::chrono::milliseconds answers{500};
  // When positive: a printer that answered none of the requests is, for this long, only checked
  // by connecting. The check before each ticket sets it, so a device that does not speak these
  // requests does not hold every ticket back by `answers`.
  std::chrono::milliseconds remember_silence{0};
};
inline constexpr std::chrono::milliseconds scan_connect_timeout{300};
// Connection attempts of a scan open at one time. Four prefixes are 1,016 hosts: even if none
// answers, six rounds of the connect timeout (under 2 s); and most of the usual 1,024 descriptors
// stay free for tickets, status checks and the panel during a scan.
inline constexpr size_t scan_max_open = 192;
// Comma-separated subnet prefixes ("127.0.77,127.0.78"); when set, the only ones the scan searches.
inline constexpr const char* scan_prefixes_env = "TEKURA_SCAN_PREFIXES";

struct DiscoveredPrinter {
  std::string ip;
  uint16_t port = 9100;
  bool operator==(const DiscoveredPrinter&) const = default;
};
json to_json(const DiscoveredPrinter& printer);  // {"ip": ..., "port": ...} in this order

// Spooler printer names in the spooler's order; empty when they cannot be listed.
std::vector<std::string> list_printers();
std::vector<std::string> list_printers(platform::Spooler& spooler);

// Nothing when the printer looks ready, else one Spanish problem text.
std::optional<std::string> check_printer_status(std::string_view target, const StatusLimits& limits = {});
// Connects, asks for the real-time status (ESC/POS DLE EOT 1-4) and names what the answers show.
std::optional<std::string> probe_tcp_printer(std::string_view target, const StatusLimits& limits = {});

// What a network printer answered on a connection already open to `address` (host:port).
struct StatusReply {
  std::optional<std::string> problem;  // nothing: ready, or it answers no status request
  bool answered = false;               // false: it said nothing (or is remembered as one that never does)
};
// Asks on `stream`, unless the printer is remembered as one that answers nothing (see
// StatusLimits::remember_silence); the connection can carry the ticket afterwards.
StatusReply ask_printer_status(platform::TcpStream& stream, const std::string& address, const StatusLimits& limits);
// Whether the printer at `address` is remembered as one that answers no status request.
bool remembered_silent(const std::string& address, const StatusLimits& limits);
std::optional<std::string> spooler_printer_problems(const std::string& name);
std::optional<std::string> spooler_printer_problems(platform::Spooler& spooler, const std::string& name);
// Whether a problem text from check_printer_status keeps paper from coming out: every problem but
// a roll running low or paper being fed (the ticket still prints).
bool status_blocks_printing(std::string_view problem);
// The texts of the set bits, in their fixed order, joined by ", "; empty when none is set.
std::string printer_problem_text(uint32_t status_bits);

// The prefixes to search: the environment override when given (it replaces everything), else the
// own address's prefix followed by the fixed ones, without repeats.
std::vector<std::string> scan_prefixes(const std::optional<std::string>& env_override,
                                       const std::optional<std::string>& own_ipv4);

// Searches every prefix together but answers as a prefix-by-prefix search would: the hosts .1-.254
// of the first prefix in list order that has any, in ascending host order.
std::vector<DiscoveredPrinter> scan_prefixes_for_printers(const std::vector<std::string>& prefixes,
                                                          uint16_t port = 9100,
                                                          std::chrono::milliseconds timeout = scan_connect_timeout,
                                                          size_t max_open = scan_max_open);

// Blocks for about one connect timeout. Reads TEKURA_SCAN_PREFIXES; looks up the own address only
// without it.
std::vector<DiscoveredPrinter> scan_network_printers();

}  // namespace tekura
