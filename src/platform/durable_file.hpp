// Durable file replacement: readers see the old content or the new, never a half-written file.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace tekura::platform {

// Writes `content` to a temporary file in the same folder (created with `mode` where the system has
// modes), flushes it to disk, renames it over `target` and flushes the folder. On failure `target`
// keeps its old content and the error's cause is the operating system's text.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view content, unsigned mode = 0644);

// Creates `folder` and any missing parents, each new one readable only by the user (0700 where the
// system has modes); an existing final folder of ours is narrowed to 0700. Fails when something
// other than a folder is in the way.
Result<void> create_private_folder(const std::filesystem::path& folder);

// Flushes a folder's entries (a rename or a new link in it) to disk; failures are ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace tekura::platform
