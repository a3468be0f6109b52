// virtual-printer: a loopback stand-in for an ESC/POS printer, for tests, benchmarks and the demo.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "virtual_printer.hpp"

namespace {

void usage() {
  std::fputs(
      "usage: virtual-printer --dir FOLDER [--host 127.0.0.1] [--port 9100] [--render]\n"
      "                       [--refuse | --stall | --close-after N]\n"
      "                       [--state STATE] [--state-file FILE]\n"
      "Stores each connection's bytes as FOLDER/ticket-NNNN.bin (and .txt with --render).\n"
      "Answers the status requests (DLE EOT 1-4) as a printer in STATE: ready (the default),\n"
      "paper-out, paper-near-end, cover-open or silent (never answers). With --state-file the\n"
      "state is read from FILE at every request, so `echo paper-out > FILE` switches it live.\n",
      stderr);
}

// from_chars takes no minus sign for an unsigned type and reports overflow through ec. The end
// check rejects trailing characters, so "9100" passes while "", "-1" and "9100x" fail.
bool parse_number(std::string_view text, size_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  tekura::tools::VirtualPrinterOptions options;
  // The options struct defaults to port 0, where the system picks one; the command line starts
  // from 9100 instead, and --port 0 brings the system's choice back.
  options.port = 9100;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Moves i on to the option's value, so the loop does not read it again as an option. A missing
    // value comes back empty, which fails number and state parsing, and for --dir is caught by the
    // folder check after the loop.
    auto value = [&]() -> std::string_view { return i + 1 < argc ? argv[++i] : ""; };
    size_t n = 0;
    // The numeric options parse their value inside the condition: a bad number, or a port such as
    // 65536, matches no branch and ends in usage.
    if (a == "--host") {
      options.host = value();
    } else if (a == "--port" && parse_number(value(), n) && n <= 65535) {
      options.port = static_cast<uint16_t>(n);
    } else if (a == "--dir") {
      options.folder = value();
    } else if (a == "--render") {
      options.render = true;
    } else if (a == "--refuse") {
      options.mode = tekura::tools::PrinterMode::refuse;
    } else if (a == "--stall") {
      options.mode = tekura::tools::PrinterMode::stall;
    } else if (a == "--state") {
      auto state = tekura::tools::parse_printer_state(value());
      if (!state) {
        usage();
        return 2;
      }
      options.state = *state;
    } else if (a == "--state-file") {
      options.state_file = value();
    } else if (a == "--close-after" && parse_number(value(), n)) {
      options.mode = tekura::tools::PrinterMode::close_after;
      options.close_after = n;
    } else {
      usage();
      return 2;
    }
  }
  // VirtualPrinter itself accepts an empty folder and then counts tickets without writing them, so
  // the requirement is enforced here.
  if (options.folder.empty()) {
    usage();
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before the listener thread starts, so only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto printer = tekura::tools::VirtualPrinter::start(options);
  if (!printer) {
    std::fprintf(stderr, "virtual-printer: %s\n", printer.error().full_text().c_str());
    return 1;
  }
  // address() holds the port really bound, which matters with --port 0. The flush is needed
  // because stdout is fully buffered on a pipe, and a waiting parent process would not see the
  // line.
  std::printf("listening %s\n", (*printer)->address().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  (*printer)->stop();
  // stop() has joined the listener thread, so this count is final.
  std::printf("%zu tickets\n", (*printer)->tickets());
  return 0;
}
