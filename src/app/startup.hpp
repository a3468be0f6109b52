// Start-up of the program's logging facility and of the print journal.
#pragma once

#include <filesystem>

#include "core/events.hpp"
#include "core/state.hpp"

namespace tekura {

// Records on standard output, filtered by SPDLOG_LEVEL (default "info"), one line each: control
// characters in a message are escaped (escape_for_log_line).
void install_logging();

// Opens the print journal at `path` into `state`. Damage found in it goes to the program's log; a
// journal that cannot be opened at all leaves `state` without one and says so once in the panel's
// log (the agent then keeps its job memory in memory only).
void open_print_journal(SharedState& state, const Channels& channels, const std::filesystem::path& path);

}  // namespace tekura
