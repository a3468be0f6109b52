/*
 * Maps command names to handlers and guards the calls into them. A caller finds an entry with
 * find_command and passes it to run_command, which binds the arguments first and then runs the
 * handler on the calling thread. The entry's runs_on is not consulted here, so choosing the thread
 * is up to the caller. Binding failures and thrown exceptions come back as Spanish error text that
 * names the command.
 */
#include "app/commands.hpp"

#include <fmt/format.h>

#include "app/command_handlers.hpp"
#include "config/config.hpp"

namespace tekura {
namespace {

using enum RunsOn;
using ArgType::Text;
using ArgType::Boolean;

// Every command the panel may invoke: name, where it runs, its arguments and its handler.
const CommandSpec kCommands[] = {
    {"load_config", Main, {}, load_config_command},
    {"save_config", Main, {{"args", ArgType::SaveConfigArgs}}, save_config_command},
    {"list_printers", Main, {}, list_printers_command},
    // Asks the printer itself (up to a connect and the status answers' wait): the panel polls it
    // for every printer, so it must not hold the commands that run one at a time.
    {"get_printer_status", Executor, {{"printerName", Text}}, printer_status_command},
    {"get_production_areas", Executor, {}, production_areas_command},
    {"start_agent", Main, {}, start_agent_command},
    {"stop_agent", Main, {}, stop_agent_command},
    {"test_print", Main, {}, test_print_command},
    {"test_specific_printer", Main, {{"printerName", Text}, {"buzzer", Boolean}}, test_specific_printer_command},
    {"scan_network_printers", Executor, {}, scan_command},
    {"apply_update", Main, {}, apply_update_command},
    {"dismiss_update", Main, {}, dismiss_update_command},
    {"app_version", Main, {}, app_version_command},
    {"check_app_update", Executor, {}, check_app_update_command},
    {"download_and_apply_update", Executor, {{"downloadUrl", Text}}, download_and_apply_update_command},
    {"verify_admin_pin", Main, {{"pin", Text}}, verify_admin_pin_command},
    {"recent_jobs", Main, {}, recent_jobs_command},
    // Only reads what the events left behind: it must not wait behind a slow settings save.
    {"agent_snapshot", Executor, {}, agent_snapshot_command},
    {"reprint_job", Main, {{"key", Text}}, reprint_job_command},
    {"retry_job", Main, {{"key", Text}, {"printer", Text}}, retry_job_command},
    {"spooler_name", Main, {}, spooler_name_command},
    {"set_notifications", Main, {{"enabled", Boolean}}, set_notifications_command},
    {"ticket_preview", Main, {{"key", Text}}, ticket_preview_command},
};

// Completes the words "no es" in the binding error. With no default case, a compiler that checks
// enum switches can point out a new ArgType that has no text here.
std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::Text: return "un texto";
    case ArgType::Boolean: return "un booleano";
    case ArgType::SaveConfigArgs: return "un objeto de configuración";
  }
  return "";
}

}  // namespace

std::shared_ptr<PanelLedger> make_panel_ledger() noexcept { return std::make_shared<PanelLedger>(); }

std::span<const CommandSpec> command_table() { return kCommands; }

// The pointer leads into the static table, so it stays valid while the process runs. An unknown
// name gives nullptr, which must be ruled out before run_command, as that takes a reference.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& entry : command_table())
    if (entry.name == name) return &entry;
  return nullptr;
}

// Arguments are checked in their declared order and the first bad one ends the check; extra keys
// are ignored. For get_printer_status, {"printerName": 5} is refused with "o no es un texto",
// because a JSON number is not converted to a string.
std::expected<void, std::string> bind_arguments(const CommandSpec& entry, const json& args) {
  if (!args.is_object()) return std::unexpected(fmt::format("comando {}: los argumentos deben ser un objeto JSON", entry.name));
  for (const auto& arg : entry.args) {
    auto it = args.find(std::string(arg.name));
    bool ok = it != args.end();
    std::string detail;
    if (ok) {
      switch (arg.type) {
        case ArgType::Text: ok = it->is_string(); break;
        case ArgType::Boolean: ok = it->is_boolean(); break;
        case ArgType::SaveConfigArgs: {
          std::string what;
          // Parses the whole object only to learn whether it can be read. save_config_command
          // parses the same value again and dereferences the result unchecked, relying on this.
          ok = save_args_from_json(*it, &what).has_value();
          if (!ok && !what.empty()) detail = fmt::format(" (campo `{}`)", what);
          break;
        }
      }
    }
    if (!ok)
      return std::unexpected(fmt::format("comando {}: falta el argumento `{}` o no es {}{}", entry.name, arg.name,
                                         type_name(arg.type), detail));
  }
  return {};
}

CommandResult run_command(const CommandSpec& entry, CommandContext& context, const json& args) {
  // Handlers read their arguments with at() and get() without checking them, so a failed binding
  // must stop the call here.
  if (auto bound = bind_arguments(entry, args); !bound) return std::unexpected(bound.error());
  try {
    return entry.handler(context, args);
  } catch (const std::exception& e) {
    // A throw from the handler becomes an ordinary error result, so callers have one kind of
    // failure to deal with for anything derived from std::exception.
    return std::unexpected(fmt::format("comando {}: error interno: {}", entry.name, e.what()));
  }
}

}  // namespace tekura
