// The files a self-update leaves beside the executable: the new one before the swap, the old one after.
#pragma once

#include <filesystem>

#include "common/paths.hpp"

namespace tekura {

std::filesystem::path old_executable_path(const std::filesystem::path& executable);
std::filesystem::path new_executable_path(const std::filesystem::path& executable);

// Deletes both leftovers; a missing or busy file is left alone.
void remove_update_leftovers(const Paths& paths);

}  // namespace tekura
