// The agent runtime: its timings, the services a run uses, and the thread that serves the window's
// agent commands (start, stop, test print, apply or dismiss an update).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <vector>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/strand.hpp>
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
  // Tickets that may wait for one printer behind the one it is printing: as many as the job memory
  // holds, so a healthy printer takes a whole large claim while a jammed one, which fails each
  // ticket after the send limit, still holds no more than that. Past it the next ticket goes to a
  // backup printer or fails at once.
  size_t lane_max_waiting = 2000;
  // How often a printer set aside after a failure (or one an order waits for) is checked again.
  std::chrono::milliseconds set_aside_check{3'000};
  // How long an order waits for a printer of its role that cannot print before it is reported failed.
  std::chrono::milliseconds hold_limit{30 * 60'000};
};

struct DeskTimings;
// Reports to the backend, one at a time in the order asked: a failure never overtakes the success
// of the job before it. On the blocking pool, so a slow backend never delays a ticket.
using ReportLine = asio::strand<asio::thread_pool::executor_type>;
DeskTimings desk_timings(const RuntimeTimings& timings);

class PrintDesk;

struct RuntimeServices {
  Storage storage;
  RuntimeTimings timings;
  ClientOptions client_options;
  // The self-update, once the updater is part of the program: the periodic check (started once, with
  // the runtime's own client) and the download-and-apply of a pending update. Absent: no updates.
  std::function<void(BackendClient)> start_update_check;
  std::function<void(UpdateInfo)> start_update_download;
  // Where every ticket prints (runtime/print_desk.hpp), shared with the re-prints and test tickets
  // of the panel's commands. Absent: the runtime makes its own.
  std::shared_ptr<PrintDesk> desk = nullptr;
};

// Wakes a run's waits when it should stop, so they sleep until a deadline instead of looking at the
// flags every so often.
class StopSignal {
 public:
  void notify();
  // Waits until `deadline` or a notify, whichever comes first; `stopped` is looked at under the lock.
  void wait_until(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stopped);
  // Also called by notify (a stream reader's channel, for one). Returns an id for `remove`.
  uint64_t add(std::function<void()> waker);
  void remove(uint64_t id);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t generation_ = 0, next_id_ = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> wakers_;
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
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();

  // Sleeps up to `duration`, waking at once when the run should stop. Whether it is still active.
  bool wait_for(std::chrono::milliseconds duration) const;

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
  ReportLine reports_{blocking_.get_executor()};
  std::shared_ptr<std::mutex> control_ = std::make_shared<std::mutex>();  // see RunScope::control
  std::shared_ptr<PrintDesk> desk_;
  std::mutex run_mutex_;
  std::shared_ptr<Run> current_;
};

// The body of the "tekura-runtime" thread.
void run_runtime_thread(std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels,
                        Receiver<AgentCommand> commands, RuntimeServices services);

}  // namespace tekura
