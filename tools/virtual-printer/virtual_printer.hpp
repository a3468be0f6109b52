// A stand-in for a thermal printer on loopback: stores every connection's bytes as one numbered
// ticket and answers the real-time status requests from a state that can change while it runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.hpp"

namespace tekura::tools {

enum class PrinterMode {
  accept,       // read every connection to its end
  refuse,       // the port is taken but nobody listens: connects are refused
  stall,        // accept and never read, so a sender's send timeout fires
  close_after,  // read `close_after` bytes of each connection, then close it
  hold,         // read every connection to its end but leave it open, for the sender to close
};

// What the printer answers to the ESC/POS real-time status requests (DLE EOT 1-4).
enum class PrinterState {
  ready,
  paper_out,
  paper_near_end,
  cover_open,
  silent,  // never answers, like printers that do not speak these requests
};
// "ready", "paper-out", "paper-near-end", "cover-open", "silent".
std::optional<PrinterState> parse_printer_state(std::string_view name);
std::string_view printer_state_name(PrinterState state);

struct VirtualPrinterOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: the system picks one (see VirtualPrinter::port)
  std::filesystem::path folder{};  // where ticket-0001.bin, ... are written
  PrinterMode mode = PrinterMode::accept;
  size_t close_after = 0;
  // Ends each connection with a reset instead of a plain close, as many printers do once they
  // have the ticket.
  bool reset = false;
  bool render = false;  // also ticket-0001.txt, a readable version
  PrinterState state = PrinterState::ready;
  // When set, read again at every status request: a file holding a state name replaces the state
  // (a missing file or an unknown name leaves it), so a running printer can be switched from a shell.
  std::filesystem::path state_file{};
  // A receive buffer of a few KB, as a real printer's: a sender that outpaces it blocks soon.
  bool small_buffer = false;
};

class VirtualPrinter {
 public:
  static Result<std::unique_ptr<VirtualPrinter>> start(VirtualPrinterOptions options);
  ~VirtualPrinter();
  VirtualPrinter(const VirtualPrinter&) = delete;
  VirtualPrinter& operator=(const VirtualPrinter&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const;  // host:port
  size_t tickets() const { return tickets_.load(); }
  // True once at least `count` tickets are stored, false after `timeout`.
  bool wait_for_tickets(size_t count, std::chrono::milliseconds timeout) const;
  // Ticket number `number` (from 1), as stored.
  std::vector<uint8_t> ticket(size_t number) const;
  std::filesystem::path ticket_path(size_t number, std::string_view extension = ".bin") const;
  // Takes effect at the next status request, also on connections already open; a state file
  // holding a known name wins over it.
  void set_state(PrinterState state) { state_.store(state); }
  // Status requests received so far, answered or not.
  size_t status_requests() const { return status_requests_.load(); }
  // A printer that stops reading (paper out on one that answers no status) and later reads again:
  // while off, nothing is read from any connection, new or open, and no status is answered.
  void set_reading(bool on);
  void stop();

 private:
  explicit VirtualPrinter(VirtualPrinterOptions options) : options_(std::move(options)) {}
  void run();
  void store(const std::vector<uint8_t>& bytes);
  PrinterState current_state();

  VirtualPrinterOptions options_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<size_t> tickets_{0};
  std::atomic<PrinterState> state_{PrinterState::ready};
  std::atomic<size_t> status_requests_{0};
  std::atomic<bool> reading_{true};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Printable text decoded from code page 850, line feeds, and markers such as [CUT] or [FEED 3].
std::string render_ticket(std::span<const uint8_t> bytes);

}  // namespace tekura::tools
