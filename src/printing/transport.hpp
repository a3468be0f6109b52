// Printer targets and the two ways a ticket reaches a printer: raw TCP and the system spooler.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/spooler.hpp"
#include "platform/tcp.hpp"

namespace tekura {

// Success, or failure whose message is the one Spanish text a user sees.
using PrintResult = Result<void>;

inline constexpr uint16_t default_printer_port = 9100;
// How long a raw TCP print may wait for the printer; the runtime's timings carry them so tests can
// shorten them.
struct PrintLimits {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds send{5000};
  // After the last byte: how long a printer that keeps the connection open must stay quiet (no
  // reset) once it has acknowledged the whole ticket before the ticket counts as delivered.
  std::chrono::milliseconds confirm{100};
};

// "tcp://" / "raw://" prefixes, or "IPv4:port", mean raw TCP; anything else names a spooler printer.
bool is_network_target(std::string_view target);
// host:port with the prefixes stripped and the default port added when none is given.
std::string normalize_network_address(std::string_view target);
// The same text for every spelling of one printer ("tcp://10.0.0.5" and "10.0.0.5:9100").
std::string printer_identity(std::string_view target);

// Called once the printer is reached, just before the first byte of the ticket leaves: the last
// moment at which nothing of it can have been printed (the print journal marks the job there).
using BeforeBytes = std::function<void()>;

// Connects to the first resolved address of `address` (host:port) within `limit`.
Result<platform::TcpStream> connect_printer(const std::string& address, std::chrono::milliseconds limit);
// Sends the ticket on a connection already open and ends it: closed once the printer has taken the
// whole ticket, aborted (nothing left queued comes out later) when it has not.
PrintResult send_on_stream(platform::TcpStream& stream, const std::string& address, std::span<const uint8_t> bytes,
                           const PrintLimits& limits, const BeforeBytes& before_bytes = {});

// One connection per call, first resolved address only. Succeeds only once the printer has taken
// the whole ticket (see platform::TcpStream::finish); what the printer sends back is discarded.
PrintResult send_tcp(std::string_view target, std::span<const uint8_t> bytes, const PrintLimits& limits = {},
                     const BeforeBytes& before_bytes = {});
// One RAW document "Tekura" with one page and one write, on the named spooler printer.
PrintResult spooler_write_raw(platform::Spooler& spooler, const std::string& name, std::span<const uint8_t> bytes,
                              const BeforeBytes& before_bytes = {});
PrintResult spooler_write_raw(const std::string& name, std::span<const uint8_t> bytes,
                              const BeforeBytes& before_bytes = {});

// The bytes unchanged (cash-drawer jobs).
PrintResult send_raw_to_printer(std::string_view target, std::span<const uint8_t> bytes, const PrintLimits& limits = {},
                                const BeforeBytes& before_bytes = {});
// The ticket followed by the finishing sequence (optional buzzer, feed, cut).
PrintResult print_ticket(std::string_view target, std::span<const uint8_t> bytes, bool buzzer,
                         const PrintLimits& limits = {}, const BeforeBytes& before_bytes = {});

// What print_ticket appends: [buzzer] LF LF, ESC d 3, GS V 0.
std::vector<uint8_t> finishing_sequence(bool buzzer);

}  // namespace tekura
