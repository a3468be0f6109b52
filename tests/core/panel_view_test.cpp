/*
 * Checks the state kept for a page that opens late: applying the numbered window events in turn
 * must leave what the open pages have already been told. The view holds the latest status,
 * counters, progress and facts, plus bounded lists of log lines and jobs. PanelLedger keeps such a
 * view for several threads, giving each event its number and calling the deliver callback in that
 * order. Events are fed in the JSON form the pages get, so the tests depend on payload key names
 * too.
 */
#include "core/panel_view.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tekura {
namespace {

WindowEvent log_event(const std::string& message) { return to_window_event(LogEvent{message, LocalTime{}, LogLevel::Info}); }
// The total is twice the bytes, so the fixed 50 percent holds for any size: download(20) is 20 of
// 40.
WindowEvent download(uint64_t bytes) {
  return WindowEvent{"update-download-progress", download_progress_payload(50.0, bytes, 2 * bytes, "downloading")};
}

TEST(PanelView, FollowsWhatThePagesWereTold) {
  UpdateInfo offer{"1.3.0", "http://127.0.0.1:1/a.exe", "ab", "Notas", false};
  struct Case {
    const char* what;
    std::vector<WindowEvent> events;
    std::string status;
    json stats;
    json update_progress;
    json download_progress;
    json update_error;
  };
  // Counters start as an object of zeros, while progress and error start as null, meaning there is
  // nothing to show.
  const json zero = {{"printed", 0}, {"errors", 0}, {"since_ms", 0}};
  const json none = nullptr;
  // Progress and failure exclude each other: an error clears both kinds of progress, and new
  // progress of either kind, or a new offer, clears the error. A disconnect touches only the
  // status, so the counters 3 and 1 remain.
  for (const auto& c : std::vector<Case>{
           {"nothing yet", {}, "Disconnected", zero, none, none, none},
           {"the last status counts",
            {to_window_event(AgentStatus::Connecting), to_window_event(AgentStatus::Sse)}, "Sse", zero, none, none, none},
           {"stopped after printing keeps the counters",
            {to_window_event(AgentStatus::Polling), to_window_event(StatsEvent{3, 1}), to_window_event(AgentStatus::Disconnected)},
            "Disconnected", json{{"printed", 3}, {"errors", 1}, {"since_ms", 0}}, none, none, none},
           {"the agent's apply shows its last progress",
            {to_window_event(UpdateProgressEvent{10, 100}), to_window_event(UpdateProgressEvent{60, 100})}, "Disconnected",
            zero, json{{"downloaded", 60}, {"total", 100}}, none, none},
           {"the window's download shows its last progress", {download(10), download(20)}, "Disconnected", zero, none,
            download(20).payload, none},
           {"a failure ends either download",
            {to_window_event(UpdateProgressEvent{1, 2}), download(5), to_window_event(UpdateErrorEvent{"Firma inválida"})},
            "Disconnected", zero, none, none, json("Firma inválida")},
           {"a retried download clears the failure",
            {to_window_event(UpdateErrorEvent{"x"}), to_window_event(UpdateProgressEvent{5, 100})}, "Disconnected", zero,
            json{{"downloaded", 5}, {"total", 100}}, none, none},
           {"so does one from the window", {to_window_event(UpdateErrorEvent{"x"}), download(7)}, "Disconnected", zero,
            none, download(7).payload, none},
           {"a new offer clears the failure",
            {to_window_event(UpdateErrorEvent{"x"}), to_window_event(UpdateAvailableEvent{offer})}, "Disconnected", zero, none,
            none, none},
           {"a status that is not a text is ignored", {WindowEvent{"status", json{{"a", 1}}}}, "Disconnected", zero, none,
            none, none},
       }) {
    PanelView view;
    uint64_t n = 0;
    // Numbers start at 1, so an untouched view stays at 0. The ignored status event still uses its
    // number: the view follows the sequence even when an event changes nothing else.
    for (const auto& event : c.events) apply_window_event(view, event, ++n);
    EXPECT_EQ(view.sequence, n) << c.what;
    EXPECT_EQ(view.status, c.status) << c.what;
    EXPECT_EQ(view.stats, c.stats) << c.what;
    EXPECT_EQ(view.update_progress, c.update_progress) << c.what;
    EXPECT_EQ(view.download_progress, c.download_progress) << c.what;
    EXPECT_EQ(view.update_error, c.update_error) << c.what;
    EXPECT_TRUE(view.log.empty()) << c.what;
  }
}

// A late page learns each printer's last word, each order's last outcome (newest last, an order
// told again moving to the end) and the service's state, as the open pages did.
TEST(PanelView, KeepsTheLatestFactOfEachPrinterOrderAndTheService) {
  PanelView view;
  PanelViewLimits limits{.jobs = 2};
  uint64_t n = 0;
  // Facts pass through to_window_event first, so the view is built from the same payload the pages
  // receive.
  auto apply = [&](UiEvent event) { apply_window_event(view, to_window_event(event), ++n, limits); };
  apply(PrinterFact{"a:9100", "Cocina", PrinterHealth::paper_end, "Sin papel", Cause::unknown, ""});
  apply(PrinterFact{"b:9100", "Barra", PrinterHealth::ready, "", Cause::unknown, ""});
  apply(PrinterFact{"a:9100", "Cocina", PrinterHealth::ready, "", Cause::unknown, ""});
  apply(JobFact{"1", "#1", false, JobOutcome::waiting, "Cocina", 1, "Sin papel", Cause::unknown});
  apply(JobFact{"2", "#2", false, JobOutcome::failed, "Barra", 2, "no responde", Cause::refused});
  // Telling job 1 again moves it behind job 2. The order is then 2, 1, and when job 3 arrives the
  // limit of two drops job 2. Without the move, the freshly printed job 1 would be the one lost.
  apply(JobFact{"1", "#1", false, JobOutcome::printed, "Cocina", 3, "", Cause::unknown});
  apply(JobFact{"3", "#3", true, JobOutcome::printed, "Caja", 4, "", Cause::unknown});
  apply(ServiceFact{ServiceState::reconnecting, 9, Cause::timed_out, "x"});

  // Three facts, two entries: printers are kept by target, so the later "ready" of a:9100 replaces
  // its "paper_end".
  ASSERT_EQ(view.printers.size(), 2u);
  EXPECT_EQ(view.printers["a:9100"]["health"], "ready");
  EXPECT_EQ(view.printers["b:9100"]["name"], "Barra");
  ASSERT_EQ(view.jobs.size(), 2u);
  EXPECT_EQ(view.jobs[0]["id"], "1");
  EXPECT_EQ(view.jobs[0]["status"], "printed");
  EXPECT_EQ(view.jobs[1]["id"], "3");
  EXPECT_EQ(view.service["state"], "reconnecting");
  EXPECT_EQ(view.service["since_ms"], 9);
  EXPECT_EQ(view.sequence, n);
}

TEST(PanelView, KeepsTheNewestLogLinesWithTheirNumbers) {
  PanelView view;
  PanelViewLimits limits{.log_lines = 3};
  apply_window_event(view, log_event("a"), 1, limits);
  // A status event takes number 2 without adding a line, so the numbers in the log can have gaps.
  apply_window_event(view, to_window_event(AgentStatus::Sse), 2, limits);
  for (uint64_t n = 3; n <= 6; ++n) apply_window_event(view, log_event(std::to_string(n)), n, limits);
  ASSERT_EQ(view.log.size(), 3u);
  std::vector<uint64_t> numbers;
  for (const auto& line : view.log) numbers.push_back(line.sequence);
  EXPECT_EQ(numbers, (std::vector<uint64_t>{4, 5, 6}));
  EXPECT_EQ(view.log.back().line, log_event("6").payload);
}

TEST(PanelLedger, DeliversInNumberOrderFromManyThreads) {
  PanelLedger ledger(PanelViewLimits{.log_lines = 10});
  std::vector<uint64_t> delivered;  // only touched inside deliver, which the ledger serialises
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Numbering and delivery must form one step under the ledger's lock. If the callback ran
      // after the lock was released, a thread holding number 5 could be overtaken by one holding
      // 6, and the unguarded vector would be written by two threads at once.
      for (int i = 0; i < 500; ++i)
        ledger.record(log_event(std::to_string(t)), [&](uint64_t n) { delivered.push_back(n); });
    });
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(delivered.size(), 2000u);
  for (size_t i = 0; i < delivered.size(); ++i) ASSERT_EQ(delivered[i], i + 1);
  PanelView view = ledger.view();
  EXPECT_EQ(view.sequence, 2000u);
  // Only the last ten of 2000 lines are kept, numbers 1991 to 2000.
  EXPECT_EQ(view.log.size(), 10u);
  EXPECT_EQ(view.log.back().sequence, 2000u);
}

}  // namespace
}  // namespace tekura
