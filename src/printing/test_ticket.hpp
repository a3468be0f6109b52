// Test tickets: the printer's single-byte code page, the two framed templates and the test procedures.
#pragma once

#include <cstdint>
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

// The procedures themselves, blocking; each ends with one log line.
void run_general_test_print(const Channels& channels, const Storage& storage);
void run_specific_test_print(const Channels& channels, const std::string& printer_name, bool buzzer);

// What the runtime (TestPrint) and the command test_specific_printer call: each starts its own
// short-lived thread and returns at once.
void start_general_test_print(std::shared_ptr<Channels> channels, Storage storage);
// Refuses a blank name with "Nombre o IP de impresora no especificado"; nothing is printed then.
Result<void> test_specific_printer(std::shared_ptr<Channels> channels, std::string_view printer_name, bool buzzer);

}  // namespace tekura
