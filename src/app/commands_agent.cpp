// Commands for the agent's controls, handed to the runtime over its channel, and for what the program
// says of itself (its version, whether a PIN opens the network settings).
#include "app/command_handlers.hpp"
#include "app/admin_pin.hpp"
#include "build_settings.hpp"
#include "common/constant_time.hpp"
#include "core/print_journal.hpp"
#include "updater/update_options.hpp"

namespace tekura {
namespace {

CommandResult post(CommandContext& context, AgentCommand command) {
  if (auto sent = send_command(*context.channels, command); !sent) return std::unexpected(sent.error().message);
  return json(nullptr);
}

}  // namespace

CommandResult check_admin_pin(std::string_view typed, std::string_view pin) {
  // A build without a PIN has no way in; saying so spares the user guessing at a PIN that does not exist.
  if (pin.empty()) return std::unexpected("Ajustes de red bloqueados en esta instalación (no tiene PIN de administrador)");
  return json(equal_in_constant_time(typed, pin));
}

CommandResult start_agent_command(CommandContext& c, const json&) { return post(c, AgentCommand::Start); }
CommandResult stop_agent_command(CommandContext& c, const json&) { return post(c, AgentCommand::Stop); }
CommandResult test_print_command(CommandContext& c, const json&) { return post(c, AgentCommand::TestPrint); }
CommandResult apply_update_command(CommandContext& c, const json&) { return post(c, AgentCommand::ApplyUpdate); }
CommandResult dismiss_update_command(CommandContext& c, const json&) { return post(c, AgentCommand::DismissUpdate); }
CommandResult app_version_command(CommandContext&, const json&) { return json(build::app_version); }

CommandResult recent_jobs_command(CommandContext& context, const json&) {
  json out = json::array();
  if (!context.state->journal) return out;
  for (const auto& entry : context.state->journal->recent(50)) {
    bool failed = entry.phase == JobPhase::failed;
    bool waiting = entry.phase == JobPhase::held;
    json item = json::object();
    item["id"] = entry.key;
    item["order"] = entry.label;
    item["drawer"] = entry.drawer;
    item["status"] = failed ? "failed" : waiting ? "waiting" : "printed";
    item["printer"] = entry.printer;
    item["at_ms"] = failed ? entry.failed_ms : waiting ? entry.held_ms : entry.printed_ms;
    item["error"] = failed || waiting ? json(entry.failure) : json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

CommandResult agent_snapshot_command(CommandContext& context, const json&) {
  PanelView view = context.ledger->view();
  json out = json::object();
  out["sequence"] = view.sequence;
  out["status"] = view.status;
  out["running"] = context.state->running.load();
  out["stats"] = view.stats;
  out["service"] = view.service;
  json printers = json::array();
  for (const auto& [target, fact] : view.printers.items()) printers.push_back(fact);
  out["printers"] = std::move(printers);
  out["jobs"] = json(view.jobs);
  // The offer as it stands now: a dismissed one is gone, though no event said so.
  auto pending = context.state->pending_update();
  out["pending_update"] = pending ? to_window_event(UpdateAvailableEvent{*pending}).payload : json(nullptr);
  out["update_under_way"] = context.state->applying_update.load() || UpdaterState::process()->download_in_progress.load();
  out["update_progress"] = view.update_progress;
  out["download_progress"] = view.download_progress;
  out["update_error"] = view.update_error;
  json log = json::array();
  for (const auto& numbered : view.log) {
    json line = json::object();
    line["sequence"] = numbered.sequence;
    for (const auto& [key, value] : numbered.line.items()) line[key] = value;
    log.push_back(std::move(line));
  }
  out["log"] = std::move(log);
  return out;
}

CommandResult verify_admin_pin_command(CommandContext& context, const json& args) {
  // The PIN stays in the program: the page only learns whether the typed text matches.
  return context.admin_pin->verify(args.at("pin").get<std::string>());
}

}  // namespace tekura
