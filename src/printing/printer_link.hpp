// One ticket's way into one printer: a network printer is connected to once, asked for its status
// on that connection and then sent the ticket on it; a spooler printer is asked through the spooler
// and sent one document.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/tcp.hpp"
#include "printing/discovery.hpp"
#include "printing/transport.hpp"

namespace tekura {

class PrinterLink {
 public:
  PrinterLink(std::string target, PrintLimits print_limits, StatusLimits status_limits)
      : target_(std::move(target)), print_(print_limits), status_(status_limits) {}

  enum class State { ready, silent, blocked, unreachable };
  struct Status {
    State state = State::ready;
    std::string text;  // blocked: the problems; unreachable: why (a failure text); ready: a roll running low
    Cause cause = Cause::unknown;  // unreachable: what lies behind it
  };
  // Connects when needed. A network printer that cannot be reached is `unreachable`; the link then
  // has nothing open. One remembered as answering nothing is `silent` without a connection.
  Status status();
  // The bytes as they are (the caller adds the finishing sequence). Connects when `status` did not.
  PrintResult send(std::span<const uint8_t> bytes, const BeforeBytes& before_bytes = {});

 private:
  std::string target_;
  PrintLimits print_;
  StatusLimits status_;
  // Connects a network printer when nothing is open yet; the failure otherwise.
  std::optional<Error> open(const std::string& address);
  std::optional<platform::TcpStream> stream_;
};

}  // namespace tekura
