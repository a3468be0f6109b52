// Putting a downloaded update in place: the swap script of a portable copy, the installer of an
// installed one, and the exit that hands over to them.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "updater/update_options.hpp"

namespace tekura {

enum class InstallKind { Portable, Installed };

// Where an update for the executable at `executable` is downloaded and under which name it is published.
struct UpdateTarget {
  InstallKind kind = InstallKind::Portable;
  std::filesystem::path file;
  std::string update_file_name;
};

UpdateTarget update_target(const std::filesystem::path& executable, const std::filesystem::path& temp_dir);

// The file the running executable is moved to during the swap (removed again at the next start).
std::filesystem::path swap_old_path(const std::filesystem::path& executable);

// The swap script as the POSIX shell runs it. Every path is one single-quoted word, so no character
// in it is ever read as shell syntax.
std::string posix_swap_script(const std::filesystem::path& old_file, const std::filesystem::path& executable,
                              const std::filesystem::path& new_file);

// The same steps as the Windows batch file (CR LF line ends). A path carrying a quote or a control
// character cannot be quoted for cmd and is refused; "%" is doubled so it never expands.
Result<std::string> windows_swap_script(std::string_view old_file, std::string_view executable, std::string_view new_file);

// What the updater writes and starts on Windows: the batch text above when every path is ASCII;
// otherwise the same steps reading the paths from the variables in `environment`, which the batch
// must inherit (cmd would read accented paths written into the file in the wrong code page).
struct SwapBatch {
  std::string text;
  std::vector<std::pair<std::string, std::string>> environment;
};
Result<SwapBatch> windows_swap_batch(std::string_view old_file, std::string_view executable, std::string_view new_file);

// The swap script's own path in the temporary folder.
std::filesystem::path swap_script_path(const std::filesystem::path& temp_dir);

// Starts the swap script (portable) or the downloaded installer, detached in a session of its own,
// waits the exit delay and ends the process with status 0. Failing to start is only logged: the
// process still exits, as the next start removes the leftovers. Returns only when the exit seam does.
void apply_downloaded_update(const std::filesystem::path& executable, const std::filesystem::path& downloaded,
                             const std::filesystem::path& temp_dir, InstallKind kind, const UpdaterOptions& options);

}  // namespace tekura
