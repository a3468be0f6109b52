// What a page that saw every window event so far would know: the agent's status, its counters, the
// update on offer or under way and the newest log lines. A page that opens late seeds itself from
// it, then applies only the events numbered after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "common/json_strict.hpp"
#include "core/events.hpp"

namespace tekura {

struct PanelViewLimits {
  // Log lines a late page gets: enough to show what happened since the agent started, small
  // enough that the snapshot stays a quick answer.
  size_t log_lines = 200;
  // Orders with an outcome a late page gets as they happened (the journal keeps the rest).
  size_t jobs = 50;
};

struct NumberedLine {
  uint64_t sequence = 0;
  json line;  // the "log" payload as the pages got it: ts, level, message
};

struct PanelView {
  uint64_t sequence = 0;  // the number of the last event applied; 0 before any
  std::string status = "Disconnected";
  json stats = json{{"printed", 0}, {"errors", 0}, {"since_ms", 0}};
  // The last "printer" payload of each printer, by its target.
  json printers = json::object();
  // The last "job" payload of each order, oldest first; an order told again moves to the end.
  std::deque<json> jobs;
  json service = json{{"state", "stopped"}, {"since_ms", 0}, {"cause", "unknown"}, {"detail", ""}};
  // The last payload of each kind of progress while that download or apply goes on, else null;
  // "update_progress" is the agent's own apply, "update-download-progress" the window's download.
  json update_progress = nullptr;
  json download_progress = nullptr;
  json update_error = nullptr;  // the text of the last failure, until a new offer
  std::deque<NumberedLine> log;  // oldest first
};

// The view after `event`, numbered `sequence`. Events this view does not track change only its number.
void apply_window_event(PanelView& view, const WindowEvent& event, uint64_t sequence, const PanelViewLimits& limits = {});

// Numbers every event the pages receive and keeps the view they add up to. Shared by every path
// that emits to the pages, so the numbers follow the order the pages see.
class PanelLedger {
 public:
  explicit PanelLedger(PanelViewLimits limits = {}) : limits_(limits) {}

  // Numbers `event`, applies it and calls `deliver` with the number before any later event is
  // numbered: deliveries happen in number order, and a view taken afterwards includes the event.
  uint64_t record(const WindowEvent& event, const std::function<void(uint64_t)>& deliver);
  PanelView view() const;

 private:
  const PanelViewLimits limits_;
  mutable std::mutex mutex_;
  PanelView view_;
};

}  // namespace tekura
