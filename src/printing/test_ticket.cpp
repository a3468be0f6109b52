/*
 * Converts text to the printer's single-byte characters and builds two test tickets: a general one
 * for the configured printer and a specific one for a printer the caller names. Both become a
 * `TestTicket` that carries its own log texts, so one function can report either outcome. The
 * `run_` functions print at once and log the result, while the other two entry points hand the
 * ticket to a sink.
 */
#include "printing/test_ticket.hpp"

#include <fmt/format.h>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/text.hpp"
#include "config/config.hpp"
#include "core/agent_facts.hpp"
#include "platform/system.hpp"

namespace tekura {
namespace {

// Gives exactly one byte per code point, '?' for one without an entry, so columns still line up.
// Values below 0x80, line feeds included, pass unchanged.
uint8_t codepage_byte(char32_t c) {
  if (c < 0x80) return static_cast<uint8_t>(c);
  switch (c) {
    case U'¡': return 0xAD;
    case U'«': return 0xAE;
    case U'°': return 0xF8;
    case U'»': return 0xAF;
    case U'¿': return 0xA8;
    case U'Á': return 0xB5;
    case U'É': return 0x90;
    case U'Í': return 0xD6;
    case U'Ñ': return 0xA5;
    case U'Ó': return 0xE0;
    case U'Ú': return 0xE9;
    case U'Ü': return 0x9A;
    case U'á': return 0xA0;
    case U'é': return 0x82;
    case U'í': return 0xA1;
    case U'ñ': return 0xA4;
    case U'ó': return 0xA2;
    case U'ú': return 0xA3;
    case U'ü': return 0x81;
    case U'€': return 0xD5;
    case U'─': return 0xC4;
    case U'│': return 0xB3;
    case U'═': return 0xCD;
    default: return '?';
  }
}

// Decodes well-formed UTF-8 (the input went through utf8_lossy first).
template <typename F>
void for_each_code_point(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length, and its low bits start the value. For ñ (0xC3 0xB1) the
    // length is 2 and c starts as 3; the next byte adds 0x31, giving 0xF1.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    f(c);
    i += static_cast<size_t>(len);
  }
}

}  // namespace

std::vector<uint8_t> to_printer_codepage(std::string_view utf8_text) {
  std::string text = utf8_lossy(utf8_text);
  std::vector<uint8_t> out;
  // An upper bound: each code point takes at least one UTF-8 byte and gives one output byte, as ═
  // goes from three to one.
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t c) { out.push_back(codepage_byte(c)); });
  return out;
}

PrintResult print_text_ticket(std::string_view target, std::string_view text, bool buzzer) {
  if (target.empty()) return fail("Impresora no seleccionada");
  // Only the check trims; the text prints with its leading spaces and blank lines intact.
  if (trim(text).empty()) return fail("Ticket vacío");
  return print_ticket(target, to_printer_codepage(text), buzzer);
}

std::string local_clock_text() {
  auto now = std::chrono::system_clock::now();
  auto local = std::chrono::floor<std::chrono::seconds>(now) + platform::local_utc_offset(now);
  // Subtracting the local day's start leaves the time since midnight. Flooring also holds across a
  // date change: 02:15 UTC at an offset of -3 hours gives 23:15 of the day before.
  std::chrono::hh_mm_ss clock{local - std::chrono::floor<std::chrono::days>(local)};
  return fmt::format("{:02}:{:02}:{:02}", clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::string general_test_ticket(std::string_view time_text) {
  return fmt::format(
      "═══════════════════════\n    Tekura Printer\n    Test de impresión\n    {}\n═══════════════════════\n", time_text);
}

// The target is printed as text too, so a character of its name without a code page entry shows as
// '?'.
std::string specific_test_ticket(std::string_view target, std::string_view time_text) {
  return fmt::format(
      "═══════════════════════\n    Tekura Printer\n    Test de Impresión\n    Destino: {}\n    Hora: {}\n"
      "═══════════════════════\n",
      target, time_text);
}

// An empty result has already been logged here, so callers just stop.
std::optional<TestTicket> general_test(const Channels& channels, const Storage& storage) {
  Config config = read_config(storage);
  if (config.printer_name.empty()) {
    send_log(channels, LogLevel::Error, "Selecciona una impresora primero");
    return std::nullopt;
  }
  return TestTicket{config.printer_name, to_printer_codepage(general_test_ticket(local_clock_text())),
                    config.buzzer_enabled, "Test impreso correctamente", "Error en test: "};
}

// Returns its failure instead of logging it, which leaves each caller to log it or pass it on.
Result<TestTicket> specific_test(std::string_view printer_name, bool buzzer) {
  std::string name = trimmed(printer_name);
  if (name.empty()) return fail("Nombre o IP de impresora no especificado");
  auto bytes = to_printer_codepage(specific_test_ticket(name, local_clock_text()));
  // `name` is copied, not moved: the fields are initialized left to right, and the later texts
  // still read it.
  return TestTicket{name, std::move(bytes), buzzer, fmt::format("Test impreso correctamente en {}", name),
                    fmt::format("Error en test ({}): ", name)};
}

void log_test_outcome(const Channels& channels, const TestTicket& ticket, const PrintResult& printed) {
  if (printed) {
    send_log(channels, LogLevel::Success, ticket.success);
  } else {
    const Error& error = printed.error();
    // The log line gets the plain wording; the original message goes along separately only when
    // the cause is known.
    send_log(channels, LogLevel::Error, ticket.failure_prefix + plain_words(error),
             error.kind == Cause::unknown ? std::string() : error.message);
  }
}

void run_general_test_print(const Channels& channels, const Storage& storage) {
  if (auto ticket = general_test(channels, storage))
    log_test_outcome(channels, *ticket, print_ticket(ticket->target, ticket->bytes, ticket->buzzer));
}

void run_specific_test_print(const Channels& channels, const std::string& printer_name, bool buzzer) {
  auto ticket = specific_test(printer_name, buzzer);
  // Nothing has reported this failure yet, unlike one from `general_test`.
  if (!ticket) return send_log(channels, LogLevel::Error, ticket.error().message);
  log_test_outcome(channels, *ticket, print_ticket(ticket->target, ticket->bytes, ticket->buzzer));
}

void start_general_test_print(const Channels& channels, const Storage& storage, const TestTicketSink& sink) {
  if (auto ticket = general_test(channels, storage)) sink(std::move(*ticket));
}

// Success means the ticket reached the sink, not that it printed; the only error returned is a
// blank printer name, and then the sink is not called.
Result<void> test_specific_printer(std::string_view printer_name, bool buzzer, const TestTicketSink& sink) {
  auto ticket = specific_test(printer_name, buzzer);
  if (!ticket) return std::unexpected(ticket.error());
  sink(std::move(*ticket));
  return {};
}

}  // namespace tekura
