/*
 * Checks printing through the system's print queues at two levels. The CUPS tests send tickets
 * through a real queue to a virtual printer and compare the bytes that arrive, the reported state
 * and the failure texts. The others use a scripted spooler that records each call and fails at a
 * chosen step, which pins the order of calls and the text for each failure. Tests that need the
 * private scheduler skip themselves without it, while the unreachable case points CUPS_SERVER at a
 * socket nobody serves.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "printing/discovery.hpp"
#include "printing/transport.hpp"
#include "printing_support.hpp"

namespace tekura {
namespace {

// A text that ends with this system's name for its print queues ("… en CUPS", "… en Windows").
std::string on_this_system(std::string_view text) {
  // The name is appended at the very end, so the text passed in must stop right before it,
  // trailing space included.
  std::string out(text);
  out += platform::spooler_name();
  return out;
}

using testing::bytes_of;
using testing::cups_admin;
using testing::TestPrinter;

// A real RAW queue on the private cupsd whose device is a virtual printer.
class CupsQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_test_cupsd()) GTEST_SKIP() << "needs the private cupsd (run through ctest)";
    // The test's name and the pid keep queues apart when several runs share one scheduler. On a
    // skip the name stays empty, which tells TearDown that there is no queue to remove.
    queue_ = "tekura-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             std::to_string(::getpid());
    ASSERT_EQ(cups_admin("lpadmin -p " + queue_ + " -E -v socket://" + printer_->address()), 0);
  }
  void TearDown() override {
    if (!queue_.empty()) cups_admin("lpadmin -x " + queue_);
  }

  // Already running when SetUp needs its address, because members are built before SetUp is
  // called. Each test gets a fresh printer, so ticket numbers start at 1.
  TestPrinter printer_;
  std::string queue_;
};

TEST_F(CupsQueue, TicketArrivesByteForByteAsOneRawDocument) {
  // Every byte value from 0 to 255 once, so a filter that dropped or translated any of them, such
  // as line ends, would show.
  std::vector<uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);
  ASSERT_TRUE(print_ticket(queue_, all, true));
  auto expected = all;
  // The same flag as in the print call, so the expected ticket is the 256 bytes followed by that
  // call's finishing sequence.
  auto tail = finishing_sequence(true);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(printer_.only_ticket(), expected);

  // The length is given because the third byte is zero: without it the view would end after two of
  // the five bytes.
  const auto drawer = bytes_of(std::string_view("\x1Bp\x00\x19\xFA", 5));
  ASSERT_TRUE(send_raw_to_printer(queue_, drawer));
  ASSERT_TRUE(printer_->wait_for_tickets(2, std::chrono::seconds(20)));
  // Equal to the input alone: the raw path adds no finishing sequence.
  EXPECT_EQ(printer_->ticket(2), drawer);
}

TEST_F(CupsQueue, ListedAndReadyThenPausedWhenDisabled) {
  auto names = list_printers();
  EXPECT_NE(std::find(names.begin(), names.end(), queue_), names.end());
  EXPECT_EQ(check_printer_status(queue_), std::nullopt);

  // The reason given to cupsdisable does not appear in the expected text; only the paused state
  // does.
  ASSERT_EQ(cups_admin("cupsdisable -r maintenance " + queue_), 0);
  EXPECT_EQ(check_printer_status(queue_), on_this_system("Pausada en "));
}

TEST(CupsMissingQueue, GivesTheOpenFailureTexts) {
  if (!testing::have_test_cupsd()) GTEST_SKIP() << "needs the private cupsd (run through ctest)";
  // Two of the names look like network addresses, an IP without a port and a host name with one,
  // yet both must be looked up as queues.
  for (const char* name : {"tekura-no-such-queue", "192.168.1.50", "barprinter:9100"}) {
    SCOPED_TRACE(name);
    auto result = print_ticket(name, bytes_of("x"), false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "OpenPrinterW: The printer or class does not exist.");
    EXPECT_EQ(check_printer_status(name), on_this_system("No se pudo abrir la impresora en "));
  }
}

TEST(CupsUnreachable, ListsNothingAndFailsToOpen) {
  // A scheduler socket nobody serves: every call must fail cleanly, not hang or crash.
  // libcups reads CUPS_SERVER once per thread, hence the fresh thread.
  testing::TempFolder folder;
  // Absent and empty are treated alike: either way the variable is removed at the end.
  std::string old = std::getenv("CUPS_SERVER") ? std::getenv("CUPS_SERVER") : "";
  ::setenv("CUPS_SERVER", (folder.path() / "none.sock").c_str(), 1);
  // Joined before the variable is restored, so the calls inside see the dead socket. A failed
  // assertion in the lambda ends only the lambda, and the restoring line still runs.
  std::thread([] {
    EXPECT_TRUE(list_printers().empty());
    auto result = print_ticket("kitchen", bytes_of("x"), false);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("OpenPrinterW: ")) << result.error().message;
    EXPECT_EQ(spooler_printer_problems("kitchen"), on_this_system("No se pudo abrir la impresora en "));
  }).join();
  if (old.empty()) ::unsetenv("CUPS_SERVER"); else ::setenv("CUPS_SERVER", old.c_str(), 1);
}

// A spooler whose steps fail on request, for the orderings CUPS cannot be made to show.
struct ScriptedSpooler : platform::Spooler {
  // An open printer that logs into its owner's call list, so it must not outlive the spooler that
  // made it.
  struct Printer : platform::SpoolerPrinter {
    ScriptedSpooler& s;
    explicit Printer(ScriptedSpooler& owner) : s(owner) {}
    // Closing is destruction, so the log shows when the handle is released, on failure paths too.
    ~Printer() override { s.calls.push_back("close"); }
    bool start_doc(const std::string& doc, const std::string& type) override {
      s.calls.push_back("start_doc " + doc + " " + type);
      return s.fail_at != "start_doc";
    }
    bool start_page() override {
      s.calls.push_back("start_page");
      return s.fail_at != "start_page";
    }
    std::optional<uint32_t> write(std::span<const uint8_t> bytes) override {
      // Each step is logged before it can fail, so the failing step is the last one before
      // "close".
      s.calls.push_back("write " + std::to_string(bytes.size()));
      if (s.fail_at == "write") return std::nullopt;
      return s.accept.value_or(static_cast<uint32_t>(bytes.size()));
    }
    bool end_page() override {
      s.calls.push_back("end_page");
      return s.fail_at != "end_page";
    }
    bool end_doc() override {
      s.calls.push_back("end_doc");
      return s.fail_at != "end_doc";
    }
    std::optional<uint32_t> status() override { return s.status_bits; }
  };
  Result<std::unique_ptr<platform::SpoolerPrinter>> open(const std::string&) override {
    // A failed open logs nothing: no printer exists, so no "close" follows either.
    if (fail_at == "open") return fail("Access denied");
    return std::make_unique<Printer>(*this);
  }
  std::optional<std::vector<std::string>> enumerate() override { return std::nullopt; }

  // The name of the step to fail; empty lets them all succeed.
  std::string fail_at;
  // How many bytes a write claims to have taken; unset means all of them.
  std::optional<uint32_t> accept;
  // Zero reports no problem, while an unset value stands for a state that cannot be read.
  std::optional<uint32_t> status_bits = 0;
  std::vector<std::string> calls;
};

TEST(SpoolerWriteRaw, EachFailingStepHasItsTextAndTheHandleIsAlwaysClosed) {
  struct Case {
    const char* fail_at;
    const char* text;
    std::vector<std::string> calls;
  };
  const std::string doc = "start_doc Tekura RAW";
  // After a failure no further step is tried, only the close. A failed write, for example, is
  // followed by neither end_page nor end_doc.
  const Case cases[] = {
      {"", "", {doc, "start_page", "write 3", "end_page", "end_doc", "close"}},
      {"open", "OpenPrinterW: Access denied", {}},
      {"start_doc", "StartDocPrinterW devolvió 0", {doc, "close"}},
      {"start_page", "StartPagePrinter falló", {doc, "start_page", "close"}},
      {"write", "WritePrinter falló", {doc, "start_page", "write 3", "close"}},
      {"end_page", "EndPagePrinter falló", {doc, "start_page", "write 3", "end_page", "close"}},
      {"end_doc", "EndDocPrinter falló", {doc, "start_page", "write 3", "end_page", "end_doc", "close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    ScriptedSpooler spooler;
    spooler.fail_at = c.fail_at;
    auto result = spooler_write_raw(spooler, "Caja", bytes_of("abc"));
    // Success is turned into an empty text, so the first case can share this comparison.
    EXPECT_EQ(result ? std::string() : result.error().message, c.text);
    EXPECT_EQ(spooler.calls, c.calls);
  }
}

TEST(SpoolerWriteRaw, ShortWriteNamesBothCountsAndDoesNotEndTheDocument) {
  ScriptedSpooler spooler;
  // The write itself succeeds but takes 2 of the 3 bytes, which has to count as a failure.
  spooler.accept = 2;
  auto result = spooler_write_raw(spooler, "Caja", bytes_of("abc"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "WritePrinter escribió 2/3 bytes");
  EXPECT_EQ(spooler.calls, (std::vector<std::string>{"start_doc Tekura RAW", "start_page", "write 3", "close"}));
}

TEST(SpoolerStatus, BitsBecomeTheirTextsInFixedOrder) {
  namespace st = platform::printer_status;
  EXPECT_EQ(printer_problem_text(0), "");
  // Paused is named first in the mask but comes last in the text: the order is the function's own.
  EXPECT_EQ(printer_problem_text(st::paused | st::paper_out), on_this_system("Sin papel, Pausada en "));
  // With every bit set the whole list appears. The system's name falls in the middle, right after
  // the paused text, so the remaining texts are added behind it.
  EXPECT_EQ(printer_problem_text(0xFFFFFFFF),
            on_this_system("Sin papel, Fuera de línea / Desconectada, Tapa abierta, Pausada en ") +
                ", Estado de Error, Atasco de papel");
  EXPECT_EQ(printer_problem_text(0x4 | 0x20 | 0x100), "");  // bits without a text are ignored

  ScriptedSpooler spooler;
  spooler.status_bits = st::paper_jam;
  // The status is asked anew on each call, so one scripted spooler serves both cases.
  EXPECT_EQ(spooler_printer_problems(spooler, "Caja"), "Atasco de papel");
  spooler.status_bits = std::nullopt;  // unreadable state counts as ready
  EXPECT_EQ(spooler_printer_problems(spooler, "Caja"), std::nullopt);
  EXPECT_TRUE(list_printers(spooler).empty());  // cannot enumerate: an empty list
}

}  // namespace
}  // namespace tekura
