// The handlers of the command table, one file per area; the table itself (commands.cpp) names
// each with its thread and its arguments. A handler runs only after its arguments were bound.
#pragma once

#include "app/commands.hpp"

namespace tekura {

// commands_config.cpp: the settings.
CommandResult load_config_command(CommandContext& context, const json& args);
CommandResult save_config_command(CommandContext& context, const json& args);

// commands_agent.cpp: the agent's controls, handed to the runtime, and what the program says of itself.
CommandResult start_agent_command(CommandContext& context, const json& args);
CommandResult stop_agent_command(CommandContext& context, const json& args);
CommandResult test_print_command(CommandContext& context, const json& args);
CommandResult apply_update_command(CommandContext& context, const json& args);
CommandResult dismiss_update_command(CommandContext& context, const json& args);
CommandResult app_version_command(CommandContext& context, const json& args);
// The newest 50 jobs with an outcome, from the print journal (empty without one).
CommandResult set_notifications_command(CommandContext& context, const json& args);
CommandResult spooler_name_command(CommandContext& context, const json& args);
CommandResult retry_job_command(CommandContext& context, const json& args);
CommandResult recent_jobs_command(CommandContext& context, const json& args);
// What a page that opens now needs to show the truth: the view the numbered events add up to.
CommandResult agent_snapshot_command(CommandContext& context, const json& args);
CommandResult verify_admin_pin_command(CommandContext& context, const json& args);

// commands_printing.cpp: printers, the network scan, test tickets, and the backend's production areas.
CommandResult list_printers_command(CommandContext& context, const json& args);
CommandResult printer_status_command(CommandContext& context, const json& args);
CommandResult production_areas_command(CommandContext& context, const json& args);
CommandResult test_specific_printer_command(CommandContext& context, const json& args);
CommandResult scan_command(CommandContext& context, const json& args);
// A printed job's own ticket again: {"status": "sent"} once on its way (the outcome reaches the
// log), {"status": "gone"} when its bytes are no longer kept and nothing was printed.
CommandResult reprint_job_command(CommandContext& context, const json& args);
// A kept ticket as plain text.
CommandResult ticket_preview_command(CommandContext& context, const json& args);

// commands_update.cpp: the self-update on demand.
CommandResult check_app_update_command(CommandContext& context, const json& args);
CommandResult download_and_apply_update_command(CommandContext& context, const json& args);

}  // namespace tekura
