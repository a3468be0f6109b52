/*
 * Carries events from the runtime to the window side and commands the other way, over the two
 * channels that Channels creates. The send_ functions wrap a value as a UiEvent and queue it;
 * printer and service facts pass through the FactBoard first, which holds back those that change
 * nothing. run_event_forwarder takes the queued events one by one, has to_window_event turn each
 * into a name with a JSON payload, and hands that to the sink. Each receiver can be taken once, so
 * one consumer must own it for the whole run.
 */
#include "core/events.hpp"

#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/system.hpp"

namespace tekura {

// The fallback after the switch is reached only by a value outside the enum's list.
std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "Info";
    case LogLevel::Success: return "Success";
    case LogLevel::Warning: return "Warning";
    case LogLevel::Error: return "Error";
    case LogLevel::Realtime: return "Realtime";
    case LogLevel::Sse: return "Sse";
  }
  return "Info";
}

std::string_view to_string(AgentStatus status) {
  switch (status) {
    case AgentStatus::Disconnected: return "Disconnected";
    case AgentStatus::Connecting: return "Connecting";
    case AgentStatus::Realtime: return "Realtime";
    case AgentStatus::Sse: return "Sse";
    case AgentStatus::Polling: return "Polling";
    case AgentStatus::Reconnecting: return "Reconnecting";
    case AgentStatus::Error: return "Error";
  }
  return "Disconnected";
}

LocalTime local_time_now() {
  auto utc = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // The offset is asked for the same instant that is stored, so the two agree even around a
  // daylight-saving change.
  return LocalTime{utc, platform::local_utc_offset(std::chrono::time_point_cast<std::chrono::system_clock::duration>(utc))};
}

int64_t epoch_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

json update_info_json(const UpdateInfo& info) {
  json payload = json::object();
  payload["latest"] = info.latest;
  payload["url"] = info.url;
  payload["sha256"] = info.sha256;
  payload["notes"] = info.notes;
  payload["mandatory"] = info.mandatory;
  return payload;
}

// Joins the lambdas into one visitor by inheriting each one's call operator. There is no
// catch-all, so a new UiEvent alternative that no lambda accepts fails to compile.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

// Optional fields follow two conventions the pages must expect: a log's empty detail and a false
// prints_anyway are left out, while an empty backup or job reason is sent as null. A job's outcome
// travels under the key "status".
WindowEvent to_window_event(const UiEvent& event) {
  return std::visit(
      overloaded{
          [](const LogEvent& e) {
            json payload = json::object();
            payload["ts"] = format_rfc3339(e.ts);
            payload["level"] = to_string(e.level);
            payload["message"] = e.message;
            if (!e.detail.empty()) payload["detail"] = e.detail;
            return WindowEvent{"log", std::move(payload)};
          },
          [](AgentStatus s) { return WindowEvent{"status", json(to_string(s))}; },
          [](const StatsEvent& e) {
            json payload = json::object();
            payload["printed"] = e.printed;
            payload["errors"] = e.errors;
            payload["since_ms"] = e.since_ms;
            return WindowEvent{"stats", std::move(payload)};
          },
          [](const UpdateAvailableEvent& e) { return WindowEvent{"update_available", update_info_json(e.info)}; },
          [](const UpdateProgressEvent& e) {
            json payload = json::object();
            payload["downloaded"] = e.downloaded;
            payload["total"] = e.total;
            return WindowEvent{"update_progress", std::move(payload)};
          },
          [](const UpdateErrorEvent& e) { return WindowEvent{"update_error", json(e.message)}; },
          [](const PrinterFact& f) {
            json payload = json::object();
            payload["target"] = f.target;
            payload["name"] = f.name;
            payload["health"] = to_string(f.health);
            payload["detail"] = f.detail;
            payload["cause"] = to_string(f.cause);
            payload["backup"] = f.backup.empty() ? json(nullptr) : json(f.backup);
            if (f.prints_anyway) payload["prints_anyway"] = true;
            return WindowEvent{"printer", std::move(payload)};
          },
          [](const JobFact& f) {
            json payload = json::object();
            payload["id"] = f.id;
            payload["order"] = f.order;
            payload["drawer"] = f.drawer;
            payload["status"] = to_string(f.outcome);
            payload["printer"] = f.printer;
            payload["at_ms"] = f.at_ms;
            payload["error"] = f.reason.empty() ? json(nullptr) : json(f.reason);
            payload["cause"] = to_string(f.cause);
            return WindowEvent{"job", std::move(payload)};
          },
          [](const ServiceFact& f) {
            json payload = json::object();
            payload["state"] = to_string(f.state);
            payload["since_ms"] = f.since_ms;
            payload["cause"] = to_string(f.cause);
            payload["detail"] = f.detail;
            return WindowEvent{"service", std::move(payload)};
          },
      },
      event);
}

json download_progress_payload(double percent, uint64_t downloaded_bytes, uint64_t total_bytes, std::string_view status) {
  json payload = json::object();
  // JSON has no NaN or infinity, so a percent such as 0.0 / 0.0 is sent as null.
  payload["percent"] = std::isfinite(percent) ? json(percent) : json(nullptr);
  payload["downloaded_bytes"] = downloaded_bytes;
  payload["total_bytes"] = total_bytes;
  payload["status"] = status;
  return payload;
}

// Both receivers stay here until taken, and events sent before then wait in the queue.
Channels::Channels() {
  auto [etx, erx] = make_channel<UiEvent>();
  auto [ctx, crx] = make_channel<AgentCommand>();
  events_tx = std::move(etx);
  events_rx_ = std::move(erx);
  commands_tx = std::move(ctx);
  commands_rx_ = std::move(crx);
}

Receiver<UiEvent> Channels::take_events_rx() {
  std::lock_guard lock(mutex_);
  // The swap happens under the lock, so of two simultaneous callers only one gets the live
  // receiver; the other's closed one yields nothing at once.
  return std::exchange(events_rx_, Receiver<UiEvent>());
}

std::optional<Receiver<AgentCommand>> Channels::take_commands_rx() {
  std::lock_guard lock(mutex_);
  // Leaves nullopt behind, so a later caller can tell that the receiver was already taken.
  return std::exchange(commands_rx_, std::nullopt);
}

void send_log(const Channels& channels, LogLevel level, std::string message) {
  channels.events_tx.send(LogEvent{std::move(message), local_time_now(), level});
}

void send_log(const Channels& channels, LogLevel level, std::string message, std::string detail) {
  // Logged before the next line moves both texts away. An empty detail adds nothing to the
  // diagnostic log, but the event is still sent.
  if (!detail.empty()) spdlog::info("{} [{}]", message, detail);
  channels.events_tx.send(LogEvent{std::move(message), local_time_now(), level, std::move(detail)});
}

// Three separate loads, not one snapshot: a count that changes between them may show in one field
// and not yet in another.
StatsEvent current_stats(const SharedState& state) {
  return StatsEvent{state.printed.load(), state.errors.load(), state.counting_since_ms.load()};
}

// The result says whether the board had a fact to tell, not whether the event was delivered.
bool send_test_printed(const Channels& channels, const std::string& target) {
  auto fact = channels.facts.printed_anyway(target);
  if (fact) channels.events_tx.send(std::move(*fact));
  return fact.has_value();
}

void send_job_fact(const Channels& channels, JobFact fact) {
  // Zero means no moment was given; a job fact that already carries one keeps it.
  if (fact.at_ms == 0) fact.at_ms = epoch_now_ms();
  channels.events_tx.send(std::move(fact));
}

// Taken by value because note_printer may set prints_anyway on it, and the event must carry that.
void send_printer_fact(const Channels& channels, PrinterFact fact) {
  if (channels.facts.note_printer(fact)) channels.events_tx.send(std::move(fact));
}

void send_service_fact(const Channels& channels, ServiceFact fact) {
  // Stamped before the board sees it: a new state keeps this moment, while an unchanged state gets
  // its earlier start time back.
  if (fact.since_ms == 0) fact.since_ms = epoch_now_ms();
  if (channels.facts.note_service(fact)) channels.events_tx.send(std::move(fact));
}

void send_event(const Channels& channels, UiEvent event) { channels.events_tx.send(std::move(event)); }

Result<void> send_command(const Channels& channels, AgentCommand command) {
  // Fails once the command receiver has been closed or destroyed. Success means the command was
  // queued, not that it was carried out.
  if (!channels.commands_tx.send(command)) return fail("channel closed");
  return {};
}

void run_event_forwarder(Receiver<UiEvent> receiver, const WindowEventSink& sink) {
  // Blocks while the queue is empty. The loop ends once every Sender is gone, the events_tx inside
  // Channels included, and what was queued has been forwarded.
  while (auto event = receiver.recv()) {
    // The conversion is inside the try as well, so an event that cannot be turned into JSON is
    // skipped like one the sink rejects.
    try {
      sink(to_window_event(*event));
    } catch (...) {
      // A page that cannot take the event must not stop the events that follow.
    }
  }
}

}  // namespace tekura
