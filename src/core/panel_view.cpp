/*
 * Folds window events into one PanelView that a newly opened panel can start from. PanelLedger
 * numbers each event, applies it and delivers it under a single lock, so the view and the
 * delivered stream keep the same order.
 */
#include "core/panel_view.hpp"

namespace tekura {

void apply_window_event(PanelView& view, const WindowEvent& event, uint64_t sequence, const PanelViewLimits& limits) {
  // Advances even for an event name that matches no branch below.
  view.sequence = sequence;
  const json& payload = event.payload;
  if (event.name == "log") {
    view.log.push_back({sequence, payload});
    while (view.log.size() > limits.log_lines) view.log.pop_front();
  } else if (event.name == "status") {
    if (payload.is_string()) view.status = payload.get<std::string>();
  } else if (event.name == "stats") {
    view.stats = payload;
  } else if (event.name == "printer") {
    if (payload.contains("target")) view.printers[payload["target"].get<std::string>()] = payload;
  } else if (event.name == "job") {
    // A job reported again replaces its earlier entry and moves to the back, so the limit drops
    // the job updated longest ago.
    std::erase_if(view.jobs, [&](const json& job) { return job.value("id", "") == payload.value("id", ""); });
    view.jobs.push_back(payload);
    while (view.jobs.size() > limits.jobs) view.jobs.pop_front();
  } else if (event.name == "service") {
    view.service = payload;
  } else if (event.name == "update_available") {
    // A fresh offer may be tried again: the last failure no longer applies.
    view.update_error = nullptr;
  } else if (event.name == "update_progress") {
    view.update_progress = payload;
    view.update_error = nullptr;
  } else if (event.name == "update-download-progress") {
    view.download_progress = payload;
    view.update_error = nullptr;
  } else if (event.name == "update_error") {
    // Either download ended with it; a successful one ends the process instead.
    view.update_progress = nullptr;
    view.download_progress = nullptr;
    view.update_error = payload;
  }
}

uint64_t PanelLedger::record(const WindowEvent& event, const std::function<void(uint64_t)>& deliver) {
  std::lock_guard lock(mutex_);
  uint64_t sequence = view_.sequence + 1;
  apply_window_event(view_, event, sequence, limits_);
  // Runs with the lock held, so deliver must not call back into this ledger.
  if (deliver) deliver(sequence);
  return sequence;
}

PanelView PanelLedger::view() const {
  std::lock_guard lock(mutex_);
  // The copy matches its sequence: a view at 42 already contains event 42, and the next to apply
  // is 43.
  return view_;
}

}  // namespace tekura
