// Putting a downloaded update in place: the swap script of a portable copy (which puts the old
// program back when the new one does not become ready), the installer of an installed one, and the
// exit that hands over to them.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "updater/update_options.hpp"
#include "updater/update_outcome.hpp"

namespace tekura {

enum class InstallKind { Portable, Installed };

// How an update reaches the executable at `executable`: swapped in (every Linux copy, a portable
// Windows copy) or installed; the file's name inside the update's private folder, and the name the
// update is published under for the fallback addresses.
struct UpdateTarget {
  InstallKind kind = InstallKind::Portable;
  std::string file_name;
  std::string update_file_name;
};

UpdateTarget update_target(const std::filesystem::path& executable, UpdateSystem system);

// The file the running executable is moved to during the swap (removed again at the next start).
std::filesystem::path swap_old_path(const std::filesystem::path& executable);

// The variable through which the swap tells the new program where to report that it is ready; the
// new program also leaves its process id beside that file (the batch has no other way to learn it).
inline constexpr const char* ready_file_variable = "TEKURA_UPDATE_READY_FILE";

// Everything a swap script names, as text.
struct SwapScriptPaths {
  std::string old_file;     // where the running program is moved aside
  std::string executable;   // the program's own path
  std::string new_file;     // the verified download, in the private folder
  std::string ready_file;   // made by the new program at its ready point
  std::string attempt_file;      // removed once the new program is ready...
  std::string rolled_back_file;  // ...or renamed to this when the old one is put back
  std::string folder;       // the private folder, removed at the end
  int ready_seconds = 60;
  std::string not_moved_file{};        // where the attempt goes when the program cannot be moved aside
  int move_tries = 30;                 // a second apart
  std::vector<std::string> args{};     // what the program (new, or old again) is started with
};

// The swap script as the POSIX shell runs it. Every path is one single-quoted word, so no character
// in it is ever read as shell syntax.
std::string posix_swap_script(const SwapScriptPaths& paths);

// The same steps as a Windows batch file (CR LF line ends). A path carrying a quote or a control
// character cannot be quoted for cmd and is refused; "%" is doubled so it never expands.
Result<std::string> windows_swap_script(const SwapScriptPaths& paths);

// What the updater writes and starts on Windows: the batch text above when every path is ASCII;
// otherwise the same steps reading the paths from the variables in `environment`, which the batch
// must inherit (cmd would read accented paths written into the file in the wrong code page).
struct SwapBatch {
  std::string text;
  std::vector<std::pair<std::string, std::string>> environment;
};
Result<SwapBatch> windows_swap_batch(const SwapScriptPaths& paths);

// The swap script's name inside the update's private folder (the Windows batch sits beside that folder).
std::string swap_script_name(UpdateSystem system);

// Starts the swap script (swap) or the downloaded installer, detached in a session of its own; the
// process ends with status 0 after the exit delay, from another thread, so the caller still answers
// whoever asked. A swap first records `attempt` for the programs that come after. When nothing could
// be started the process stays up and the failure is returned (the caller reports it). With the
// exit seam set, the delay and the seam run here instead.
Result<void> apply_downloaded_update(const std::filesystem::path& executable, const std::filesystem::path& downloaded,
                                     const std::filesystem::path& update_dir, InstallKind kind, const UpdateAttempt& attempt,
                                     const UpdaterOptions& options);

}  // namespace tekura
