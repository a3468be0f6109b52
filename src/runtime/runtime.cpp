/*
 * Serves agent commands on one thread and gives each accepted Start a run on a thread of its own.
 * A run is ended by changing a flag, `running` for Stop or `cancelled` for replacement, and then
 * notifying its `StopSignal`; the flag must come first, or the woken run sees nothing to stop for.
 * A replaced run is joined by its successor's thread, so commands are not held up. `control_`
 * orders Start against a run giving up, `run_mutex_` guards `current_`, and Start takes them in
 * that order.
 */
#include "runtime/runtime.hpp"

#include "config/config.hpp"
#include "platform/system.hpp"
#include "printing/test_ticket.hpp"
#include "runtime/agent_run.hpp"
#include "runtime/print_desk.hpp"
#include "runtime/start_rule.hpp"

#include <spdlog/spdlog.h>

namespace tekura {

// The thread must be joined before the last reference to a `Run` goes, since destroying a joinable
// `std::thread` ends the program. The successor's thread or the runtime's destructor does it.
struct AgentRuntime::Run {
  RunScope scope;
  std::thread thread;
};

DeskTimings desk_timings(const RuntimeTimings& t) {
  DeskTimings d;
  d.print_limits = t.print_limits;
  d.status_limits = t.status_limits;
  d.lane_max_waiting = t.lane_max_waiting;
  d.recheck = t.set_aside_check;
  d.hold_limit = t.hold_limit;
  return d;
}

void StopSignal::notify() {
  // The wakers are copied and called after the lock is released, so one may call `add` or `remove`
  // without deadlock. In exchange, a waker can still be called shortly after its removal.
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    for (auto& [id, waker] : wakers_) wakers.push_back(waker);
  }
  wake_.notify_all();
  for (auto& waker : wakers) waker();
}

void StopSignal::wait_until(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stopped) {
  std::unique_lock lock(mutex_);
  // Only a notify after this point counts as new; an earlier one is noticed through `stopped`.
  // Since notify needs the same mutex, it cannot fall between the check and the sleep.
  const uint64_t seen = generation_;
  wake_.wait_until(lock, deadline, [&] { return generation_ != seen || stopped(); });
}

// Ids are handed out in increasing order from 1, so `remove` with an old id does not hit a later
// waker.
uint64_t StopSignal::add(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  wakers_.emplace_back(next_id_, std::move(waker));
  return next_id_++;
}

void StopSignal::remove(uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(wakers_, [&](const auto& w) { return w.first == id; });
}

bool RunScope::wait_for(std::chrono::milliseconds duration) const {
  // The deadline is fixed once, so a notify that leaves the run active sends the loop back to
  // sleep for the remaining time only.
  auto until = std::chrono::steady_clock::now() + duration;
  while (active() && std::chrono::steady_clock::now() < until) stop->wait_until(until, [&] { return !active(); });
  return active();
}

AgentRuntime::AgentRuntime(std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels, RuntimeServices services)
    : state_(std::move(state)), channels_(std::move(channels)), services_(std::move(services)) {
  desk_ = services_.desk ? services_.desk : std::make_shared<PrintDesk>(channels_, desk_timings(services_.timings));
  if (services_.start_update_check) {
    Config config = read_config(services_.storage);
    if (auto client = build_backend_client(config.backend_url, services_.client_options))
      services_.start_update_check(std::move(*client));
  }
}

// Order matters: the run uses the desk and the report line, so it is joined before the desk closes
// and the pool is drained. Joining the last run is enough, because its thread has first joined the
// one before it.
AgentRuntime::~AgentRuntime() {
  std::shared_ptr<Run> last;
  {
    std::lock_guard lock(run_mutex_);
    last = std::move(current_);
  }
  if (last) {
    *last->scope.cancelled = true;
    last->scope.stop->notify();
    if (last->thread.joinable()) last->thread.join();
  }
  // A desk of the runtime's own closes with it; a shared one stays for the commands.
  if (!services_.desk) desk_->close();
  blocking_.join();
}

void AgentRuntime::serve(Receiver<AgentCommand> commands) {
  while (auto command = commands.recv()) handle(*command);
}

void AgentRuntime::handle(AgentCommand command) {
  switch (command) {
    case AgentCommand::Start: {
      std::lock_guard lock(*control_);
      // The exchange lets one Start through; a second while the agent runs changes nothing,
      // counters included.
      if (state_->running.exchange(true)) return;
      remember_running(true);
      state_->printed = 0;
      state_->errors = 0;
      state_->counting_since_ms = epoch_now_ms();
      send_event(*channels_, current_stats(*state_));
      // Shown at once: the run may first wait a moment for the run it replaces to wind down.
      send_event(*channels_, AgentStatus::Connecting);
      send_service_fact(*channels_, ServiceFact{ServiceState::signing_in, 0, Cause::unknown, ""});
      start_run();
      return;
    }
    case AgentCommand::Stop: {
      // Cleared before the notify, so the waits it wakes find the run inactive. The run is not
      // joined here, which keeps this thread free for the next command.
      state_->running = false;
      {
        std::lock_guard lock(run_mutex_);
        if (current_) current_->scope.stop->notify();
      }
      remember_running(false);
      send_event(*channels_, AgentStatus::Disconnected);
      send_service_fact(*channels_, ServiceFact{ServiceState::stopped, 0, Cause::unknown, ""});
      send_log(*channels_, LogLevel::Info, "Agente detenido");
      return;
    }
    case AgentCommand::TestPrint:
      start_general_test_print(*channels_, services_.storage, test_ticket_sink(desk_, channels_));
      return;
    case AgentCommand::ApplyUpdate: {
      auto pending = state_->pending_update();
      // The pending check comes first, so with no update waiting the flag stays untouched. The
      // exchange then keeps a repeated command from starting a second download.
      if (!pending || state_->applying_update.exchange(true)) return;
      if (services_.start_update_download) {
        services_.start_update_download(std::move(*pending));
      } else {
        state_->applying_update = false;  // this build carries no updater
      }
      return;
    }
    case AgentCommand::DismissUpdate:
      state_->set_pending_update(std::nullopt);
      return;
  }
}

void AgentRuntime::remember_running(bool running) {
  // The next start of the program resumes printing from this (start_rule.hpp); failing to keep it
  // changes only that, so the command goes on.
  if (auto kept = remember_agent_running(services_.storage, running); !kept) spdlog::warn("{}", kept.error().full_text());
}

void AgentRuntime::start_run() {
  auto run = std::make_shared<Run>();
  run->scope = RunScope{state_, channels_};
  // Replaces the scope's own default mutex. Without it `give_up` would lock a mutex that Start
  // does not take, and could clear `running` for the new run.
  run->scope.control = control_;
  std::shared_ptr<Run> previous;
  {
    std::lock_guard lock(run_mutex_);
    previous = std::exchange(current_, run);
  }
  // `running` is true again by now, so the old run would count as active; its `cancelled` flag is
  // what tells it that it was replaced.
  if (previous) {
    *previous->scope.cancelled = true;
    previous->scope.stop->notify();
  }
  run->thread = std::thread([this, run, previous] {
    platform::set_thread_name("tekura-run");
    // The earlier run was told to stop: its network calls are cut short, it finishes the ticket in
    // hand and ends within a moment. What it printed meanwhile does not count for this run.
    if (previous && previous->thread.joinable()) {
      previous->thread.join();
      state_->printed = 0;
      state_->errors = 0;
      send_event(*channels_, current_stats(*state_));
    }
    // Asked again after the join, because a Stop or a newer Start may have come during it; such a
    // run ends without doing any work.
    if (run->scope.active()) run_agent(run->scope, services_, *desk_, reports_);
  });
}

void RunScope::give_up(std::optional<AgentStatus> status) const {
  std::lock_guard lock(*control);
  // Checked under `control`, so a replaced run cannot clear the flag its successor relies on. The
  // notify further down wakes this run's other waits.
  if (superseded()) return;
  state->running = false;
  stop->notify();
  if (status) send_event(*channels, *status);
}

// Returns only after the runtime's destructor has joined the last run, so joining this thread also
// waits for that run to end.
void run_runtime_thread(std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels,
                        Receiver<AgentCommand> commands, RuntimeServices services) {
  AgentRuntime runtime(std::move(state), std::move(channels), std::move(services));
  runtime.serve(std::move(commands));
}

}  // namespace tekura
