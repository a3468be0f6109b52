// Test tickets: the printer's single-byte code page, the two framed templates and the test procedures.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.hpp"
#include "config/storage.hpp"
#include "printing/transport.hpp"

namespace tekura {

// One byte per Unicode character: code page 850 positions (euro at 0xD5), "?" for the rest.
std::vector<uint8_t> to_printer_codepage(std::string_view utf8_text);

// Converts the text and prints it with the finishing sequence.
PrintResult print_text_ticket(std::string_view target, std::string_view text, bool buzzer);

// The local wall-clock time as "%H:%M:%S".
std::string local_clock_text();
std::string general_test_ticket(std::string_view time_text);
std::string specific_test_ticket(std::string_view target, std::string_view time_text);

// A test ticket ready to go: its printer, its bytes (the finishing sequence is added when it
// prints) and its two log lines.
struct TestTicket {
  std::string target;
  std::vector<uint8_t> bytes;
  bool buzzer = false;
  std::string success;         // the log line when it printed
  std::string failure_prefix;  // the log line when it did not, before the reason
};
// Where test tickets print: the lane of their printer, so they never cut into an order.
using TestTicketSink = std::function<void(TestTicket)>;

// The saved printer's general test; nothing (the reason logged) without a saved printer.
std::optional<TestTicket> general_test(const Channels& channels, const Storage& storage);
// Refuses a blank name with "Nombre o IP de impresora no especificado"; nothing is printed then.
Result<TestTicket> specific_test(std::string_view printer_name, bool buzzer);
void log_test_outcome(const Channels& channels, const TestTicket& ticket, const PrintResult& printed);

// The procedures on the calling thread, each ending with one log line.
void run_general_test_print(const Channels& channels, const Storage& storage);
void run_specific_test_print(const Channels& channels, const std::string& printer_name, bool buzzer);

// What the runtime (TestPrint) and the command test_specific_printer call: the ticket goes to
// `sink` and the call returns at once.
void start_general_test_print(const Channels& channels, const Storage& storage, const TestTicketSink& sink);
Result<void> test_specific_printer(std::string_view printer_name, bool buzzer, const TestTicketSink& sink);

}  // namespace tekura
