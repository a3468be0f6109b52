// Printing throughput and scan latency on loopback, against the virtual printer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "printing/discovery.hpp"
#include "printing/transport.hpp"
#include "support/temp_folder.hpp"
#include "virtual_printer.hpp"

using namespace tekura;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::unique_ptr<tools::VirtualPrinter> start_printer(const std::filesystem::path& folder, std::string host = "127.0.0.1",
                                                     uint16_t port = 0) {
  auto printer = tools::VirtualPrinter::start({.host = std::move(host), .port = port, .folder = folder});
  if (!printer) {
    std::fprintf(stderr, "virtual printer: %s\n", printer.error().full_text().c_str());
    std::exit(1);
  }
  return std::move(*printer);
}

// The floor: connect, write, close with nothing else, as fast as the machine allows.
void plain_socket_send(uint16_t port, const std::vector<uint8_t>& data) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Without it a lone 2 KB write can wait for a delayed ACK (the 40 ms Nagle stall).
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

void row(const char* what, double value, const char* unit, const char* goal) {
  std::printf("| %-52s | %10.1f %-10s | %-24s |\n", what, value, unit, goal);
}

}  // namespace

int main() {
  // Loopback only: the scan figures never touch a real network.
  ::setenv(scan_prefixes_env, "127.0.91,127.0.92,127.0.93,127.0.94", 1);
  const int tickets = 2000;
  std::vector<uint8_t> ticket(2048);
  for (size_t i = 0; i < ticket.size(); ++i) ticket[i] = static_cast<uint8_t>(i % 95 + 32);

  std::printf("| %-52s | %-21s | %-24s |\n", "measure", "figure", "goal");
  std::printf("|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(23, '-').c_str(), std::string(26, '-').c_str());

  // The printer keeps no files here: the figures are about the sender, not the disk. Both loops
  // run in alternating rounds against the same printer, so warm-up and machine load hit both alike.
  double plain_time = 0;
  double ticket_time = 0;
  {
    auto printer = start_printer({});
    std::string target = "tcp://" + printer->address();
    for (int i = 0; i < 50; ++i) plain_socket_send(printer->port(), ticket);  // warm-up
    size_t expected = 50;
    int failed = 0;
    for (int round = 0; round < 10; ++round) {
      auto start = Clock::now();
      for (int i = 0; i < tickets / 10; ++i) plain_socket_send(printer->port(), ticket);
      expected += tickets / 10;
      printer->wait_for_tickets(expected, std::chrono::seconds(60));
      plain_time += seconds_since(start);
      start = Clock::now();
      for (int i = 0; i < tickets / 10; ++i) failed += print_ticket(target, ticket, false) ? 0 : 1;
      expected += tickets / 10;
      printer->wait_for_tickets(expected, std::chrono::seconds(60));
      ticket_time += seconds_since(start);
    }
    if (failed) std::fprintf(stderr, "%d tickets failed\n", failed);
  }
  double plain_rate = tickets / plain_time;
  double ticket_rate = tickets / ticket_time;
  row("plain connect-write-close, 2 KB (limit)", plain_rate, "per s", "");
  row("print_ticket, 2 KB, TCP", ticket_rate, "per s", "");
  row("print_ticket / limit", ticket_rate / plain_rate, "ratio", ">= 0.8");

  {
    auto start = Clock::now();
    auto found = scan_network_printers();
    row("scan 4 loopback prefixes, nothing listening", seconds_since(start) * 1000, "ms", "< 400 ms");
    if (!found.empty()) std::fprintf(stderr, "unexpected hits\n");
  }
  {
    testing::TempFolder folder;
    auto printer = start_printer(folder.path(), "127.0.94.60", 9100);
    auto start = Clock::now();
    auto found = scan_network_printers();
    row("scan 4 loopback prefixes, printer in the last", seconds_since(start) * 1000, "ms", "< 400 ms");
    if (found.size() != 1 || found[0].ip != "127.0.94.60") std::fprintf(stderr, "scan missed the printer\n");
  }

  const char* cups = std::getenv("TEKURA_BENCH_CUPS_QUEUE");
  if (cups && *cups) {
    // The queue's device must point at TEKURA_BENCH_CUPS_PORT, where this program listens.
    testing::TempFolder folder;
    const char* port_text = std::getenv("TEKURA_BENCH_CUPS_PORT");
    auto printer = start_printer(folder.path(), "127.0.0.1", static_cast<uint16_t>(port_text ? std::atoi(port_text) : 0));
    const int jobs = 100;
    auto start = Clock::now();
    for (int i = 0; i < jobs; ++i) (void)print_ticket(cups, ticket, false);
    bool all = printer->wait_for_tickets(jobs, std::chrono::seconds(120));
    row("print_ticket, 2 KB, through CUPS (submit to delivery)", jobs / seconds_since(start), "per s", all ? "" : "NOT ALL DELIVERED");
  } else {
    std::printf("| %-52s | %-21s | %-24s |\n", "through CUPS", "skipped", "set TEKURA_BENCH_CUPS_*");
  }
  return 0;
}
