/*
 * Keeps one network connection across a status check and the ticket that follows it: `status`
 * opens it through `open`, and `send` takes it over or opens its own. Spooler targets skip the
 * connection and are asked and written by name.
 */
#include "printing/printer_link.hpp"

namespace tekura {

std::optional<Error> PrinterLink::open(const std::string& address) {
  // A connection left by an earlier `status` is reused, so the ticket travels on the one that was
  // asked.
  if (stream_) return std::nullopt;
  auto opened = connect_printer(address, print_.connect);
  if (!opened) return opened.error();
  stream_ = std::move(*opened);
  return std::nullopt;
}

PrinterLink::Status PrinterLink::status() {
  if (!is_network_target(target_)) {
    auto problem = spooler_printer_problems(target_);
    if (!problem) return {};
    // "Papel por acabarse" alone stays ready with its text kept; "Sin papel, Tapa abierta" is
    // blocked.
    return {status_blocks_printing(*problem) ? State::blocked : State::ready, *problem};
  }
  const std::string address = normalize_network_address(target_);
  // Nothing to ask: the ticket's own step connects, and the journal's mark can overlap that.
  if (remembered_silent(address, status_)) return {State::silent, ""};
  if (auto failed = open(address)) return {State::unreachable, failed->message, failed->kind};
  StatusReply reply = ask_printer_status(*stream_, address, status_);
  if (!reply.answered) return {State::silent, ""};
  if (!reply.problem) return {};
  return {status_blocks_printing(*reply.problem) ? State::blocked : State::ready, *reply.problem};
}

PrintResult PrinterLink::send(std::span<const uint8_t> bytes, const BeforeBytes& before_bytes) {
  if (bytes.empty()) return fail("Bytes vacíos");
  if (!is_network_target(target_)) return spooler_write_raw(target_, bytes, before_bytes);
  const std::string address = normalize_network_address(target_);
  if (auto failed = open(address)) return std::unexpected(std::move(*failed));
  auto stream = std::move(*stream_);
  // A moved-from optional still counts as full, so without the reset the next `open` would return
  // early with a spent stream.
  stream_.reset();
  return send_on_stream(stream, address, bytes, print_, before_bytes);
}

}  // namespace tekura
