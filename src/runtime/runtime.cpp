#include "runtime/runtime.hpp"

#include "config/config.hpp"
#include "printing/test_ticket.hpp"
#include "runtime/agent_run.hpp"
#include "runtime/start_rule.hpp"

#include <spdlog/spdlog.h>

namespace tekura {

struct AgentRuntime::Run {
  RunScope scope;
  std::thread thread;
};

AgentRuntime::AgentRuntime(std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels, RuntimeServices services)
    : state_(std::move(state)), channels_(std::move(channels)), services_(std::move(services)) {
  if (services_.start_update_check) {
    Config config = read_config(services_.storage);
    if (auto client = build_backend_client(config.backend_url, services_.client_options))
      services_.start_update_check(std::move(*client));
  }
}

AgentRuntime::~AgentRuntime() {
  std::shared_ptr<Run> last;
  {
    std::lock_guard lock(run_mutex_);
    last = std::move(current_);
  }
  if (last) {
    *last->scope.cancelled = true;
    if (last->thread.joinable()) last->thread.join();
  }
  blocking_.join();
}

void AgentRuntime::serve(Receiver<AgentCommand> commands) {
  while (auto command = commands.recv()) handle(*command);
}

void AgentRuntime::handle(AgentCommand command) {
  switch (command) {
    case AgentCommand::Start: {
      std::lock_guard lock(*control_);
      if (state_->running.exchange(true)) return;
      remember_running(true);
      state_->printed = 0;
      state_->errors = 0;
      // Shown at once: the run may first wait a moment for the run it replaces to wind down.
      send_event(*channels_, AgentStatus::Connecting);
      start_run();
      return;
    }
    case AgentCommand::Stop:
      state_->running = false;
      remember_running(false);
      send_event(*channels_, AgentStatus::Disconnected);
      send_log(*channels_, LogLevel::Info, "Agente detenido");
      return;
    case AgentCommand::TestPrint:
      start_general_test_print(channels_, services_.storage);
      return;
    case AgentCommand::ApplyUpdate: {
      auto pending = state_->pending_update();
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
  run->scope.control = control_;
  std::shared_ptr<Run> previous;
  {
    std::lock_guard lock(run_mutex_);
    previous = std::exchange(current_, run);
  }
  if (previous) *previous->scope.cancelled = true;
  run->thread = std::thread([this, run, previous] {
    // The earlier run was told to stop: its network calls are cut short, it finishes the ticket in
    // hand and ends within a moment. What it printed meanwhile does not count for this run.
    if (previous && previous->thread.joinable()) {
      previous->thread.join();
      state_->printed = 0;
      state_->errors = 0;
      send_event(*channels_, StatsEvent{0, 0});
    }
    if (run->scope.active()) run_agent(run->scope, services_, blocking_);
  });
}

void RunScope::give_up(std::optional<AgentStatus> status) const {
  std::lock_guard lock(*control);
  if (superseded()) return;
  state->running = false;
  if (status) send_event(*channels, *status);
}

void run_runtime_thread(std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels,
                        Receiver<AgentCommand> commands, RuntimeServices services) {
  AgentRuntime runtime(std::move(state), std::move(channels), std::move(services));
  runtime.serve(std::move(commands));
}

}  // namespace tekura
