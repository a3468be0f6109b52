// Durable file replacement: readers see the old content or the new, never a half-written file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tekura {

// Writes `content` to a temporary file in the same folder (created with `mode`), flushes it to disk,
// renames it over `target` and flushes the folder. On failure `target` keeps its old content and the
// error's cause is the operating system's text.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view content, unsigned mode = 0644);

// The whole file, or nothing when it cannot be read (`error` gets the OS text when given).
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace tekura
