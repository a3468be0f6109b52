// Commands that read and save the settings, and the hook where subsystems add their commands.
#pragma once

#include <vector>

#include "app/commands.hpp"

namespace tekura {

CommandResult load_config_command(CommandContext& context);
CommandResult save_config_command(CommandContext& context, const json& args);

// Adds the commands served by the printing and backend subsystems, and by the self-update.
void append_subsystem_commands(std::vector<CommandSpec>& table);
void append_update_commands(std::vector<CommandSpec>& table);

}  // namespace tekura
