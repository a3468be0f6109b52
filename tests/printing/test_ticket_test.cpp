/*
 * Checks the path of a test ticket, from its text through the printer's code page to the bytes a
 * printer receives and the log line that tells how it went. The first tests compare conversion,
 * templates and refusals directly. Those on the fixture save a printer or name one, run a test
 * print, and read the outcome from the shared channels, where log lines and printer facts arrive
 * mixed. Expected tickets are built with the same conversion and finishing functions as the
 * program, so the byte values themselves are pinned in the first tests.
 */
#include "printing/test_ticket.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "printing_support.hpp"
#include "runtime/print_desk.hpp"
#include "support/memory_secret_store.hpp"

namespace tekura {
namespace {

using testing::bytes_of;
using testing::TestPrinter;

// Takes the bytes by value, so the caller's vector stays as it was. With the buzzer on, the tail
// starts with 1B 42 03 02, ahead of the feeds and the cut.
std::vector<uint8_t> with_finish(std::vector<uint8_t> bytes, bool buzzer) {
  auto tail = finishing_sequence(buzzer);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

TEST(PrinterCodepage, MapsTheTableAndReplacesEverythingElse) {
  // Characters and bytes pair up by position, 23 of each: the last four, €─│═, give D5, C4, B3 and
  // CD.
  EXPECT_EQ(to_printer_codepage("¡«°»¿ÁÉÍÑÓÚÜáéíñóúü€─│═"),
            (std::vector<uint8_t>{0xAD, 0xAE, 0xF8, 0xAF, 0xA8, 0xB5, 0x90, 0xD6, 0xA5, 0xE0, 0xE9, 0x9A,
                                  0xA0, 0x82, 0xA1, 0xA4, 0xA2, 0xA3, 0x81, 0xD5, 0xC4, 0xB3, 0xCD}));
  std::string ascii;
  // Starts at zero, so the string also holds a NUL; appending one char at a time keeps its length
  // at 128.
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_EQ(to_printer_codepage(ascii), bytes_of(ascii));
  struct Case {
    const char* text;
    const char* bytes;
  };
  // The literal is split after \xFF because a hex escape swallows the hex digits that follow it,
  // and "b" is one.
  const Case others[] = {
      {"ç", "?"},       // in code page 850, but not in our table
      {"😀", "?"},      // outside the BMP: one "?" for the whole character
      {"a\xFF" "b", "a?b"},  // an invalid byte is one unknown character
      {"ß€", "?\xD5"},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_printer_codepage(c.text), bytes_of(c.bytes));
  }
}

TEST(TestTicketTemplates, GeneralTicketBytesOnTheWire) {
  auto bytes = to_printer_codepage(general_test_ticket("09:05:07"));
  std::string frame(23, '\xCD');
  // The general ticket is compared after conversion, the specific one below while still UTF-8.
  // Their titles also differ in case, "impresión" against "Impresión", which the searches in later
  // tests depend on.
  EXPECT_EQ(bytes, bytes_of(frame + "\n    Tekura Printer\n    Test de impresi\xA2n\n    09:05:07\n" + frame + "\n"));
  EXPECT_EQ(specific_test_ticket("tcp://10.0.0.9", "23:59:00"),
            "═══════════════════════\n    Tekura Printer\n    Test de Impresión\n    Destino: tcp://10.0.0.9\n"
            "    Hora: 23:59:00\n═══════════════════════\n");
  auto clock = local_clock_text();
  // The clock is the real one, so just its HH:MM:SS shape can be checked; this assertion also
  // guards the indexing below.
  ASSERT_EQ(clock.size(), 8u);
  EXPECT_TRUE(std::isdigit(clock[0]) && clock[2] == ':' && clock[5] == ':') << clock;
}

TEST(PrintTextTicket, RefusesEmptyTargetAndBlankText) {
  EXPECT_EQ(print_text_ticket("", "hola", false).error().message, "Impresora no seleccionada");
  EXPECT_EQ(print_text_ticket("tcp://127.0.0.1:1", " \n\t ", false).error().message, "Ticket vacío");
}

TEST(PrintTextTicket, SendsTheUntrimmedTextConvertedThenTheFinish) {
  TestPrinter printer;
  ASSERT_TRUE(print_text_ticket("tcp://" + printer->address(), "  Año ñandú\n", true));
  // The leading spaces and the newline survive: blankness decides whether to refuse, but nothing
  // is trimmed from what is sent.
  EXPECT_EQ(printer.only_ticket(), with_finish(bytes_of("  A\xA4o \xA4" "and\xA3\n"), true));
}

// Members are initialised in declaration order: the folder must precede the storage built on its
// path, and the channels must precede the receiver and the desk that use them.
class TestProcedures : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  Storage storage{Paths::in_folder(folder.path()), std::make_shared<testing::MemorySecretStore>()};
  std::shared_ptr<Channels> channels = std::make_shared<Channels>();
  Receiver<UiEvent> events = channels->take_events_rx();
  // Test tickets print in their printer's lane, as the program's do.
  std::shared_ptr<PrintDesk> desk = std::make_shared<PrintDesk>(channels, DeskTimings{});

  // The next log line; what the desk tells of the printer meanwhile is not a line.
  LogEvent next_log() {
    for (;;) {
      // The 30 seconds apply to each event, so a skipped printer fact starts the wait again.
      auto event = events.recv_for(std::chrono::seconds(30));
      if (event && std::holds_alternative<PrinterFact>(*event)) continue;
      if (!event || !std::holds_alternative<LogEvent>(*event)) {
        // Records the failure without ending the test; the caller goes on with an empty event.
        ADD_FAILURE() << "no log line";
        return {};
      }
      return std::get<LogEvent>(*event);
    }
  }
};

TEST_F(TestProcedures, GeneralTestPrintsTheSavedPrinterWithItsBuzzer) {
  TestPrinter printer;
  Config config = read_config(storage);
  config.printer_name = "tcp://" + printer->address();
  config.buzzer_enabled = true;
  ASSERT_TRUE(write_config(storage, config));

  // Gets the storage rather than the config, so the printer and buzzer must have been saved first.
  start_general_test_print(*channels, storage, test_ticket_sink(desk, channels));
  auto log = next_log();
  EXPECT_EQ(log.level, LogLevel::Success);
  EXPECT_EQ(log.message, "Test impreso correctamente");
  auto ticket = printer.only_ticket();
  // Built at print time: rebuild with the time it carries.
  std::string text(ticket.begin(), ticket.end());
  auto at = text.find("impresi\xA2n\n    ");
  // Without this stop, npos + 14 would wrap round to 13 and the time would be cut from the wrong
  // place.
  ASSERT_NE(at, std::string::npos);
  // The searched text is 14 bytes long: 9 for the word, 1 for the newline and 4 spaces. The 8
  // after it are the clock.
  std::string time = text.substr(at + 14, 8);
  EXPECT_EQ(ticket, with_finish(to_printer_codepage(general_test_ticket(time)), true));
}

TEST_F(TestProcedures, GeneralTestWithoutPrinterOrWithAFailingOneLogsAnError) {
  // Nothing has been saved yet, so no printer is selected.
  run_general_test_print(*channels, storage);
  auto log = next_log();
  EXPECT_EQ(log.level, LogLevel::Error);
  EXPECT_EQ(log.message, "Selecciona una impresora primero");

  TestPrinter refusing({.mode = tools::PrinterMode::refuse});
  Config config = read_config(storage);
  config.printer_name = refusing->address();
  ASSERT_TRUE(write_config(storage, config));
  run_general_test_print(*channels, storage);
  log = next_log();
  EXPECT_EQ(log.level, LogLevel::Error);
  EXPECT_EQ(log.message,
            "Error en test: no responde (conexión rechazada)");
}

TEST_F(TestProcedures, SpecificTestTrimsTheNameAndPrintsItOnTheTicket) {
  TestPrinter printer;
  std::string target = "tcp://" + printer->address();
  ASSERT_TRUE(test_specific_printer("  " + target + "\t", false, test_ticket_sink(desk, channels)));
  auto log = next_log();
  EXPECT_EQ(log.level, LogLevel::Success);
  EXPECT_EQ(log.message, "Test impreso correctamente en " + target);
  auto ticket = printer.only_ticket();
  std::string text(ticket.begin(), ticket.end());
  EXPECT_NE(text.find("    Destino: " + target + "\n    Hora: "), std::string::npos);
  EXPECT_NE(text.find("Test de Impresi\xA2n"), std::string::npos);
  // The first seven bytes are given with their length and the closing NUL is added apart, making
  // the 8-byte tail 0A 0A 1B 64 03 1D 56 00.
  EXPECT_TRUE(text.ends_with(std::string("\n\n\x1B" "d\x03\x1DV", 7) + '\0'));
}

// A printer whose status said "Sin papel" prints its test ticket: the pages learn that it prints
// anyway (so they can offer to ignore its status); a printer with no problem is just ready.
TEST_F(TestProcedures, ATestTicketOnAPrinterThatReportsAProblemTellsItPrintsAnyway) {
  TestPrinter printer;
  const std::string address = printer->address();
  // The printer itself works; the paper problem exists just as this fact, sent before the print so
  // that the desk's later one can be compared with it.
  send_printer_fact(*channels, PrinterFact{address, "Cocina", PrinterHealth::paper_end, "Sin papel", Cause::unknown, ""});
  ASSERT_TRUE(test_specific_printer(address, false, test_ticket_sink(desk, channels)));
  std::vector<PrinterFact> told;
  // Two facts and a log line are expected, so four rounds leave room for one extra event.
  for (int i = 0; i < 4; ++i) {
    auto event = events.recv_for(std::chrono::seconds(5));
    if (!event) break;
    if (auto* fact = std::get_if<PrinterFact>(&*event)) told.push_back(*fact);
    if (std::holds_alternative<LogEvent>(*event)) break;  // the test's own line ends its story
  }
  ASSERT_EQ(told.size(), 2u);  // what the page asked, then what the ticket showed
  EXPECT_FALSE(told[0].prints_anyway);
  EXPECT_TRUE(told[1].prints_anyway);
  // Printing anyway does not clear the problem: the fact keeps the reported health beside the new
  // flag.
  EXPECT_EQ(told[1].health, PrinterHealth::paper_end);
}

TEST_F(TestProcedures, SpecificTestRefusesABlankNameAndReportsFailuresByName) {
  for (const char* blank : {"", "   ", "\t\n"}) {
    auto result = test_specific_printer(blank, false, test_ticket_sink(desk, channels));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Nombre o IP de impresora no especificado");
  }
  EXPECT_FALSE(events.try_recv());  // nothing logged, nothing printed

  // Accented names are printed in the code page; a missing spooler printer is reported by name.
  run_specific_test_print(*channels, "Cocina ñé ç", false);
  auto log = next_log();
  EXPECT_EQ(log.level, LogLevel::Error);
  EXPECT_TRUE(log.message.starts_with("Error en test (Cocina ñé ç): OpenPrinterW: ")) << log.message;
  // The log keeps the name in UTF-8, while on paper ñ becomes A4, é becomes 82 and ç, absent from
  // the table, becomes "?".
  EXPECT_EQ(to_printer_codepage("Cocina ñé ç"), bytes_of("Cocina \xA4\x82 ?"));
}

}  // namespace
}  // namespace tekura
