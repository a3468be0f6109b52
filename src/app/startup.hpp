// Start-up steps shared by both shells: logging, leftovers of a self-update, the runtime thread.
#pragma once

#include <filesystem>

#include "common/paths.hpp"

namespace tekura {

// Records on standard output, filtered by SPDLOG_LEVEL (default "info").
void install_logging();

// The files a self-update leaves beside the executable: the new one before the swap, the old one after.
std::filesystem::path old_executable_path(const std::filesystem::path& executable);
std::filesystem::path new_executable_path(const std::filesystem::path& executable);

// Deletes both leftovers; a missing or busy file is left alone.
void remove_update_leftovers(const Paths& paths);

// Ends the process at once with a fatal start-up message on standard error.
[[noreturn]] void fatal_startup_error(const std::string& message);

}  // namespace tekura
