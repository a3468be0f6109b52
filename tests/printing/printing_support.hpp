// Shared pieces of the printing tests: loopback-only scanning, virtual printers, a private cupsd.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"
#include "virtual_printer.hpp"

namespace tekura::testing {

// A virtual printer writing into its own temporary folder.
struct TestPrinter {
  TempFolder folder;
  std::unique_ptr<tools::VirtualPrinter> printer;

  explicit TestPrinter(tools::VirtualPrinterOptions options = {}) {
    options.folder = folder.path();
    auto started = tools::VirtualPrinter::start(std::move(options));
    if (!started) throw std::runtime_error(started.error().full_text());
    printer = std::move(*started);
  }
  tools::VirtualPrinter* operator->() const { return printer.get(); }
  std::vector<uint8_t> only_ticket() const {
    EXPECT_TRUE(printer->wait_for_tickets(1, std::chrono::seconds(10)));
    return printer->ticket(1);
  }
};

inline std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// True when the private test cupsd is reachable (ctest sets CUPS_SERVER for this program).
inline bool have_test_cupsd() {
  const char* server = std::getenv("CUPS_SERVER");
  return server && *server == '/';
}

// Runs a CUPS admin command (fixed test text only) against the private cupsd.
inline int cups_admin(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

}  // namespace tekura::testing
