// The agent runtime: its timings, the services a run uses, and the thread that serves the window's
// agent commands (start, stop, test print, apply or dismiss an update).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/thread_pool.hpp>

#include "api/backend_client.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "config/storage.hpp"
#include "printing/discovery.hpp"
#include "printing/transport.hpp"

namespace tekura {

// Every interval of a run in one place; tests shorten them.
struct RuntimeTimings {
  std::chrono::milliseconds refetch_tick{10'000};
  std::chrono::milliseconds stream_event_bound{45'000};
  std::chrono::milliseconds heartbeat_period{180'000};
  std::chrono::milliseconds worker_poll{1'000};
  // Reconnection waits are counted in whole "seconds" (2, 4, 8, 10...) as the log shows them; tests
  // shorten the length of one such second.
  int first_reconnect_delay = 2;
  int max_reconnect_delay = 10;
  std::chrono::milliseconds reconnect_second{1'000};
  // Connect and send limits of each ticket sent to a network printer.
  PrintLimits print_limits;
  // How long the status check before a ticket may wait for a network printer; one that answered
  // no status request is then only connected to for ten minutes.
  StatusLimits status_limits = [] {
    StatusLimits limits;
    limits.remember_silence = std::chrono::minutes(10);
    return limits;
  }();
  // How often waits look at the stop flags; only makes stopping quicker, never changes a result.
  std::chrono::milliseconds stop_check{200};
  // Tickets that may wait for one printer behind the one it is printing: as many as the job memory
  // holds, so a healthy printer takes a whole large claim while a jammed one, which fails each
  // ticket after the send limit, still holds no more than that. Past it the next ticket goes to a
  // backup printer or fails at once.
  size_t lane_max_waiting = 2000;
};

class ReprintDesk;

struct RuntimeServices {
  Storage storage;
  RuntimeTimings timings;
  ClientOptions client_options;
  // The self-update, once the updater is part of the program: the periodic check (started once, with
  // the runtime's own client) and the download-and-apply of a pending update. Absent: no updates.
  std::function<void(BackendClient)> start_update_check;
  std::function<void(UpdateInfo)> start_update_download;
  // Where staff re-prints go (runtime/reprint.hpp); each run takes them into its lanes. Absent: none.
  std::shared_ptr<ReprintDesk> reprints = nullptr;
};

// Whether the run that owns this scope should go on: the agent is running and this run has not
// been superseded by a newer Start.
struct RunScope {
  std::shared_ptr<SharedState> state;
  std::shared_ptr<Channels> channels;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  // Shared with the runtime, which takes it around Start: a run gives up `running` only under it,
  // so a Start that replaces the run cannot slip in between the run's check and its write.
  std::shared_ptr<std::mutex> control = std::make_shared<std::mutex>();

  bool active() const { return state->running.load() && !cancelled->load(); }
  bool superseded() const { return cancelled->load(); }

  // Ends the agent from inside this run: clears `running` and shows `status`. A run that a newer
  // Start has replaced leaves both alone, they belong to its successor now.
  void give_up(std::optional<AgentStatus> status) const;
};

// Serves agent commands until the command channel closes. Each accepted Start gets a run of its
// own; a Start while an earlier run is still winding down cancels that run and waits for it to end
// before signing in, so two runs never work side by side.
class AgentRuntime {
 public:
  AgentRuntime(std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels, RuntimeServices services);
  ~AgentRuntime();  // cancels and joins the current run

  void serve(Receiver<AgentCommand> commands);
  void handle(AgentCommand command);

  // Detached work of the runs (success reports) goes here.
  asio::thread_pool& blocking_pool() { return blocking_; }

 private:
  struct Run;
  void start_run();
  void remember_running(bool running);

  std::shared_ptr<SharedState> state_;
  std::shared_ptr<Channels> channels_;
  RuntimeServices services_;
  asio::thread_pool blocking_{2};
  std::shared_ptr<std::mutex> control_ = std::make_shared<std::mutex>();  // see RunScope::control
  std::mutex run_mutex_;
  std::shared_ptr<Run> current_;
};

// The body of the "tekura-runtime" thread.
void run_runtime_thread(std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels,
                        Receiver<AgentCommand> commands, RuntimeServices services);

}  // namespace tekura
