#include "printing/transport.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <numeric>
#include <thread>

#include "printing_support.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;
using testing::bytes_of;
using testing::TestPrinter;

TEST(PrinterTarget, IsReadAsTheTransportAndAddressItNames) {
  struct Case {
    const char* target;
    bool network;
    const char* address;  // normalize_network_address, for network targets
  };
  const Case cases[] = {
      {"tcp://192.168.1.50:9100", true, "192.168.1.50:9100"},
      {"tcp://192.168.1.50", true, "192.168.1.50:9100"},
      {"raw://192.168.1.50:9100", true, "192.168.1.50:9100"},
      {"raw://192.168.1.50", true, "192.168.1.50:9100"},
      {"tcp://barprinter", true, "barprinter:9100"},
      {"192.168.1.50:9100", true, "192.168.1.50:9100"},
      {"  tcp://10.0.0.7:9101 \t", true, "10.0.0.7:9101"},
      {"tcp://tcp://10.0.0.7", true, "10.0.0.7:9100"},
      {"192.168.1.50", false, nullptr},
      {"barprinter:9100", false, nullptr},
      {"Caja 80mm", false, nullptr},
      {"TCP://10.0.0.7", false, nullptr},  // the prefixes are case-sensitive
      {"tcp:/", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(is_network_target(c.target), c.network);
    if (c.address) {
      EXPECT_EQ(normalize_network_address(c.target), c.address);
    }
  }
}

TEST(FinishingSequence, IsFeedAndCutWithTheBuzzerFirstWhenAsked) {
  EXPECT_EQ(finishing_sequence(false), (std::vector<uint8_t>{0x0A, 0x0A, 0x1B, 0x64, 0x03, 0x1D, 0x56, 0x00}));
  EXPECT_EQ(finishing_sequence(true),
            (std::vector<uint8_t>{0x1B, 0x42, 0x03, 0x02, 0x0A, 0x0A, 0x1B, 0x64, 0x03, 0x1D, 0x56, 0x00}));
}

TEST(EntryOperations, RefuseAnEmptyTargetBeforeAnEmptyBuffer) {
  const std::vector<uint8_t> none;
  const auto some = bytes_of("x");
  EXPECT_EQ(print_ticket("", none, false).error().message, "Impresora no seleccionada");
  EXPECT_EQ(send_raw_to_printer("", none).error().message, "Impresora no seleccionada");
  EXPECT_EQ(print_ticket("tcp://127.0.0.1:1", none, false).error().message, "Ticket vacío");
  EXPECT_EQ(send_raw_to_printer("tcp://127.0.0.1:1", none).error().message, "Bytes vacíos");
  // A blank target is not empty: it goes on to the spooler, which has no such printer.
  EXPECT_TRUE(print_ticket(" ", some, false).error().message.starts_with("OpenPrinterW: "));
}

TEST(TcpTransport, DeliversEveryByteValueUnchangedAndAppendsTheFinishingSequence) {
  std::vector<uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);

  TestPrinter raw;
  ASSERT_TRUE(send_raw_to_printer("tcp://" + raw->address(), all));
  EXPECT_EQ(raw.only_ticket(), all);

  for (bool buzzer : {false, true}) {
    TestPrinter printer;
    ASSERT_TRUE(print_ticket(printer->address(), all, buzzer));  // "IPv4:port" needs no prefix
    auto expected = all;
    auto tail = finishing_sequence(buzzer);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(printer.only_ticket(), expected) << "buzzer " << buzzer;
  }
}

TEST(TcpTransport, DefaultPortIs9100ForBothPrefixes) {
  TestPrinter printer({.host = "127.0.76.9", .port = 9100});
  ASSERT_TRUE(send_raw_to_printer("raw://127.0.76.9", bytes_of("A")));
  ASSERT_TRUE(send_raw_to_printer("tcp://127.0.76.9", bytes_of("B")));
  ASSERT_TRUE(printer->wait_for_tickets(2, std::chrono::seconds(10)));
  EXPECT_EQ(printer->ticket(1), bytes_of("A"));
  EXPECT_EQ(printer->ticket(2), bytes_of("B"));
}

TEST(TcpTransport, ConnectFailureNamesTheNormalizedAddress) {
  TestPrinter refusing({.mode = tools::PrinterMode::refuse});
  auto result = print_ticket("tcp://" + refusing->address(), bytes_of("x"), false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Error conectando a impresora TCP en '" + refusing->address() + "': Connection refused");
}

// A send that returned has only filled this machine's buffers; the ticket counts as delivered only
// once the printer has acknowledged every byte, however it ends the connection then. Small tickets
// fit the buffers whole, large ones make a send block; every size in between must wait for the
// printer's acknowledgement too.
TEST(TcpTransport, ATicketIsDeliveredOnlyOnceThePrinterHasTakenIt) {
  using tools::PrinterMode;
  struct Case {
    std::string printer;
    tools::VirtualPrinterOptions options;
    size_t ticket_bytes;
    bool delivered;
    size_t bytes_the_printer_kept;
  };
  std::vector<Case> cases = {
      {"reads all and closes", {.mode = PrinterMode::accept}, 2048, true, 2048},
      {"reads all and leaves the connection open", {.mode = PrinterMode::hold}, 2048, true, 2048},
      {"reads all and resets", {.mode = PrinterMode::accept, .reset = true}, 2048, true, 2048},
      {"reads all of a large ticket and resets", {.mode = PrinterMode::accept, .reset = true}, 1u << 20, true, 1u << 20},
      {"resets after 100 bytes, send blocked", {.mode = PrinterMode::close_after, .close_after = 100, .reset = true},
       16u << 20, false, 100},
      {"closes after 100 bytes, send blocked", {.mode = PrinterMode::close_after, .close_after = 100},
       16u << 20, false, 100},
      // Its own kernel took the bytes: they wait in the printer, as in a real one that is busy.
      // (Neither can TCP tell these from a printer that read them when it closes afterwards.)
      {"never reads, ticket in its buffers", {.mode = PrinterMode::stall}, 2048, true, 0},
      {"closes after 100 bytes, ticket in its buffers", {.mode = PrinterMode::close_after, .close_after = 100},
       2048, true, 100},
      {"never reads, send blocked", {.mode = PrinterMode::stall}, 16u << 20, false, 0},
  };
  // Past what its buffers take but small enough for the send to return: only the printer's missing
  // acknowledgement tells these apart from a printed ticket.
  for (size_t size : {4u << 10, 16u << 10, 64u << 10, 256u << 10, 1u << 20})
    cases.push_back({"never reads, " + std::to_string(size) + " bytes", {.mode = PrinterMode::stall}, size, false, 0});
  PrintLimits limits{.connect = 2000ms, .send = 500ms, .confirm = 100ms};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printer);
    TestPrinter printer(c.options);
    std::vector<uint8_t> ticket(c.ticket_bytes, 'x');
    auto result = send_raw_to_printer("tcp://" + printer->address(), ticket, limits);
    EXPECT_EQ(result.has_value(), c.delivered) << (result ? "" : result.error().message);
    if (!result && c.options.mode == PrinterMode::stall) {
      EXPECT_EQ(result.error().message, "Error enviando datos a '" + printer->address() + "': Connection timed out (puede haber salido una parte del ticket)");
    } else if (!result) {
      EXPECT_TRUE(result.error().message.starts_with("Error enviando datos a '" + printer->address() + "': "))
          << result.error().message;
    }
    if (c.options.mode != PrinterMode::stall) {
      ASSERT_TRUE(printer->wait_for_tickets(1, 2s));
      EXPECT_EQ(printer->ticket(1).size(), c.bytes_the_printer_kept);
    }
  }
}

TEST(TcpTransport, APrinterThatStopsReadingTimesOutWithAPlainText) {
  std::vector<uint8_t> big(16u << 20, 'x');
  TestPrinter stalled({.mode = tools::PrinterMode::stall});
  auto result = send_raw_to_printer("tcp://" + stalled->address(), big, {.send = 300ms});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Error enviando datos a '" + stalled->address() + "': Connection timed out (puede haber salido una parte del ticket)");
}

TEST(TcpTransport, BadPortIsAnInvalidAddress) {
  auto result = send_raw_to_printer("tcp://127.0.0.1:99999", bytes_of("x"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Dirección IP o Host inválido '127.0.0.1:99999': "));
}

// Runs inside a network namespace of its own (see the next test), so no query leaves the machine.
TEST(TcpTransport, HostThatDoesNotResolveNamesTheAddressWithItsPort) {
  if (!std::getenv("TEKURA_IN_OWN_NETNS")) GTEST_SKIP() << "runs only inside its own network namespace";
  auto result = print_ticket("tcp://barprinter", bytes_of("x"), false);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Dirección IP o Host inválido 'barprinter:9100': "))
      << result.error().message;
}

TEST(TcpTransport, NameResolutionFailureInOwnNetworkNamespace) {
  if (std::getenv("TEKURA_IN_OWN_NETNS")) GTEST_SKIP();
  if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare -n is not available";
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string command = std::string("unshare -n env TEKURA_IN_OWN_NETNS=1 ") + self +
                        " --gtest_filter=TcpTransport.HostThatDoesNotResolve*:DiscoveryProbe.HostThatDoesNotResolve*"
                        " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace tekura

namespace tekura {
namespace {

using namespace std::chrono_literals;

// A printer that stops reading mid-ticket (paper out on one that answers no status) and reads again
// later: a ticket the agent gave up on must never come out of it whole, cut included, afterwards.
// A ticket small enough to sit whole in the printer's own buffer counts as delivered and prints once.
TEST(SendTcp, ATicketGivenUpOnNeverComesOutWholeLater) {
  for (size_t size : {size_t{4} << 10, size_t{64} << 10, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    testing::TestPrinter printer({.small_buffer = true});
    printer->set_reading(false);
    std::vector<uint8_t> ticket(size, 'x');
    PrintLimits limits;
    limits.send = 300ms;
    PrintResult sent = print_ticket("tcp://" + printer->address(), ticket, false, limits);
    printer->set_reading(true);
    if (sent) {
      ASSERT_TRUE(printer->wait_for_tickets(1, 10s));
      EXPECT_EQ(printer->ticket(1).size(), size + finishing_sequence(false).size());
      continue;
    }
    EXPECT_TRUE(sent.error().message.ends_with("(puede haber salido una parte del ticket)")) << sent.error().message;
    std::this_thread::sleep_for(500ms);  // what the system still held would arrive now
    // Only a part can come out: what the printer had taken before it stopped, never the cut.
    for (size_t n = 1; n <= printer->tickets(); ++n)
      EXPECT_LT(printer->ticket(n).size(), size + finishing_sequence(false).size()) << "a ticket reported failed came out whole";
  }
}

}  // namespace
}  // namespace tekura
