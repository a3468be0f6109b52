/*
 * Decides from a target's text whether a ticket goes over raw TCP or to a system spooler queue,
 * then delivers the bytes that way. Both public print calls reject empty input and meet in
 * send_to_target, which picks the route. Each route first reaches the printer, then runs the
 * before_bytes hook, then writes, so a failure before the hook means nothing was sent, while one
 * after it may leave part of a ticket on paper.
 */
#include "printing/transport.hpp"


#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/text.hpp"
#include "platform/tcp.hpp"

namespace tekura {

bool is_network_target(std::string_view target) {
  std::string_view t = trim(target);
  if (t.starts_with("tcp://") || t.starts_with("raw://")) return true;
  auto colon = t.find(':');
  return colon != std::string_view::npos && platform::is_ip_address(t.substr(0, colon));
}

std::string normalize_network_address(std::string_view target) {
  // Trimmed first as well: a pasted " tcp://host" is a network target, so its prefix must go too.
  target = trim(target);
  while (target.starts_with("tcp://")) target.remove_prefix(6);
  while (target.starts_with("raw://")) target.remove_prefix(6);
  std::string_view t = trim(target);
  if (t.find(':') != std::string_view::npos) return std::string(t);
  return fmt::format("{}:{}", t, default_printer_port);
}

Result<platform::TcpStream> connect_printer(const std::string& address, std::chrono::milliseconds limit) {
  auto endpoints = platform::resolve_endpoints(address);
  if (!endpoints) return fail_like(endpoints.error(), fmt::format("Dirección IP o Host inválido '{}': {}", address, endpoints.error().message));
  if (endpoints->empty()) return fail_because(Cause::name_not_found, fmt::format("No se pudo resolver la dirección '{}'", address));
  auto stream = platform::tcp_connect(endpoints->front(), limit);
  if (!stream)
    return fail_like(stream.error(), fmt::format("Error conectando a impresora TCP en '{}': {}", address, stream.error().message));
  return stream;
}

PrintResult send_on_stream(platform::TcpStream& stream, const std::string& address, std::span<const uint8_t> bytes,
                           const PrintLimits& limits, const BeforeBytes& before_bytes) {
  // Tickets are written in one go; Nagle would only delay the tail.
  (void)stream.set_no_delay();
  // Set before the hook runs, so a failure here still means that no byte of the ticket has left.
  if (auto timeout = stream.set_send_timeout(limits.send); !timeout) {
    stream.close();
    return fail(fmt::format("Timeout configuración socket TCP: {}", timeout.error().message));
  }
  if (before_bytes) before_bytes();
  auto sent = stream.send_all(bytes);
  // A failed send skips finish and carries its own error into the branch below, so both kinds of
  // failure abort the connection.
  auto taken = sent ? stream.finish(limits.confirm, limits.send) : PrintResult(std::unexpected(sent.error()));
  if (!taken) {
    // What the system still holds of the ticket must never reach the printer later.
    stream.abort();
    return fail_like(taken.error(), fmt::format("Error enviando datos a '{}': {} (puede haber salido una parte del ticket)",
                                                address, taken.error().message));
  }
  stream.close();
  spdlog::debug("{} bytes enviados por TCP a {}", bytes.size(), address);
  return {};
}

PrintResult send_tcp(std::string_view target, std::span<const uint8_t> bytes, const PrintLimits& limits,
                     const BeforeBytes& before_bytes) {
  std::string addr = normalize_network_address(target);
  auto stream = connect_printer(addr, limits.connect);
  // Returning here leaves before_bytes uncalled: a printer that could not be reached has received
  // nothing.
  if (!stream) return std::unexpected(stream.error());
  return send_on_stream(*stream, addr, bytes, limits, before_bytes);
}

PrintResult spooler_write_raw(platform::Spooler& spooler, const std::string& name, std::span<const uint8_t> bytes,
                              const BeforeBytes& before_bytes) {
  auto printer = spooler.open(name);
  if (!printer) return fail(fmt::format("OpenPrinterW: {}", printer.error().message));
  // The printer closes when `printer` goes out of scope, on every path below; an unfinished
  // document is abandoned there rather than ended.
  auto& p = **printer;
  if (!p.start_doc("Tekura", "RAW")) return fail("StartDocPrinterW devolvió 0");
  if (!p.start_page()) return fail("StartPagePrinter falló");
  // WritePrinter takes a 32-bit byte count. Checked ahead of the hook, so an oversized ticket is
  // refused before it counts as started.
  if (bytes.size() > UINT32_MAX) return fail("WritePrinter falló");
  if (before_bytes) before_bytes();
  auto written = p.write(bytes);
  if (!written) return fail("WritePrinter falló");
  // A short write is a failure even though the call succeeded; returning before end_doc leaves the
  // document unfinished.
  if (*written < bytes.size()) return fail(fmt::format("WritePrinter escribió {}/{} bytes", *written, bytes.size()));
  if (!p.end_page()) return fail("EndPagePrinter falló");
  if (!p.end_doc()) return fail("EndDocPrinter falló");
  return {};
}

PrintResult spooler_write_raw(const std::string& name, std::span<const uint8_t> bytes, const BeforeBytes& before_bytes) {
  return spooler_write_raw(platform::system_spooler(), name, bytes, before_bytes);
}

std::string printer_identity(std::string_view target) {
  if (is_network_target(target)) return "tcp:" + normalize_network_address(target);
  return "queue:" + std::string(trim(target));
}

namespace {

PrintResult send_to_target(std::string_view target, std::span<const uint8_t> bytes, const PrintLimits& limits,
                           const BeforeBytes& before_bytes) {
  if (is_network_target(target)) return send_tcp(target, bytes, limits, before_bytes);
  return spooler_write_raw(std::string(target), bytes, before_bytes);
}

}  // namespace

PrintResult send_raw_to_printer(std::string_view target, std::span<const uint8_t> bytes, const PrintLimits& limits,
                                const BeforeBytes& before_bytes) {
  if (target.empty()) return fail("Impresora no seleccionada");
  if (bytes.empty()) return fail("Bytes vacíos");
  return send_to_target(target, bytes, limits, before_bytes);
}

std::vector<uint8_t> finishing_sequence(bool buzzer) {
  // The buzzer's four bytes, then feed and cut.
  static constexpr uint8_t kSequence[] = {0x1B, 0x42, 0x03, 0x02, 0x0A, 0x0A, 0x1B, 0x64, 0x03, 0x1D, 0x56, 0x00};
  // Without the buzzer the copy starts at index 4, giving 8 bytes instead of 12.
  return std::vector<uint8_t>(std::begin(kSequence) + (buzzer ? 0 : 4), std::end(kSequence));
}

PrintResult print_ticket(std::string_view target, std::span<const uint8_t> bytes, bool buzzer, const PrintLimits& limits,
                         const BeforeBytes& before_bytes) {
  if (target.empty()) return fail("Impresora no seleccionada");
  // Checked before the tail is added; afterwards the data is never empty, and a blank ticket would
  // still feed and cut paper.
  if (bytes.empty()) return fail("Ticket vacío");
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  auto tail = finishing_sequence(buzzer);
  // Joined into one buffer so that ticket and cut travel in a single send or spooler document.
  data.insert(data.end(), tail.begin(), tail.end());
  return send_to_target(target, data, limits, before_bytes);
}

}  // namespace tekura
