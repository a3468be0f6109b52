// UI events, agent commands and the two channels between the window side and the runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/agent_facts.hpp"
#include "core/channel.hpp"
#include "core/state.hpp"
#include "common/error.hpp"
#include "common/json_strict.hpp"
#include "common/rfc3339.hpp"

namespace tekura {

enum class LogLevel : uint8_t { Info, Success, Warning, Error, Realtime, Sse };
enum class AgentStatus : uint8_t { Disconnected, Connecting, Realtime, Sse, Polling, Reconnecting, Error };
enum class AgentCommand : uint8_t { Start, Stop, TestPrint, ApplyUpdate, DismissUpdate };

std::string_view to_string(LogLevel level);
std::string_view to_string(AgentStatus status);

// Now, with the UTC offset in force locally.
LocalTime local_time_now();

struct LogEvent {
  std::string message;
  LocalTime ts;
  LogLevel level = LogLevel::Info;
  std::string detail{};  // the system's own text behind a plain line, for a tooltip; empty: none
};
struct StatsEvent {
  uint64_t printed = 0;
  uint64_t errors = 0;
  int64_t since_ms = 0;  // the counters count from the agent's last Start (0: never started)
};
struct UpdateAvailableEvent {
  UpdateInfo info;
};
struct UpdateProgressEvent {
  uint64_t downloaded = 0;
  uint64_t total = 0;
};
struct UpdateErrorEvent {
  std::string message;
};

using UiEvent = std::variant<LogEvent, AgentStatus, StatsEvent, UpdateAvailableEvent, UpdateProgressEvent, UpdateErrorEvent,
                             PrinterFact, JobFact, ServiceFact>;

struct WindowEvent {
  std::string name;
  json payload;
};

WindowEvent to_window_event(const UiEvent& event);

// The "update-download-progress" payload, which the download command emits itself.
json download_progress_payload(double percent, uint64_t downloaded_bytes, uint64_t total_bytes, std::string_view status);

class Channels {
 public:
  Channels();

  Sender<UiEvent> events_tx;
  Sender<AgentCommand> commands_tx;
  // What the pages were last told of each printer and of the service.
  mutable FactBoard facts;

  // Take-once: the first call gets the receiver, later calls a closed one (events) or nothing (commands).
  Receiver<UiEvent> take_events_rx();
  std::optional<Receiver<AgentCommand>> take_commands_rx();

 private:
  std::mutex mutex_;
  Receiver<UiEvent> events_rx_;
  std::optional<Receiver<AgentCommand>> commands_rx_;
};

// Now, in milliseconds since the Unix epoch: the moment facts and counters carry.
int64_t epoch_now_ms();

// An order's outcome for the pages, stamped now when it carries no moment of its own.
void send_job_fact(const Channels& channels, JobFact fact);

// The counters as they stand.
StatsEvent current_stats(const SharedState& state);

void send_log(const Channels& channels, LogLevel level, std::string message);
// A plain line for staff with the system's own text behind it (kept in the diagnostic log too).
void send_log(const Channels& channels, LogLevel level, std::string message, std::string detail);
// Each sent only when it changes what the pages were told.
void send_printer_fact(const Channels& channels, PrinterFact fact);
void send_service_fact(const Channels& channels, ServiceFact fact);
// A test ticket printed on `target`: told (true) when the printer reports a problem all the same.
bool send_test_printed(const Channels& channels, const std::string& target);
void send_event(const Channels& channels, UiEvent event);
Result<void> send_command(const Channels& channels, AgentCommand command);

// Emits every event to `sink` until the channel is closed and drained. A sink that throws is ignored.
using WindowEventSink = std::function<void(const WindowEvent&)>;
void run_event_forwarder(Receiver<UiEvent> receiver, const WindowEventSink& sink);

}  // namespace tekura
