// One agent per settings folder: the files a copy keeps beside its settings for that, and what a
// second start does when it finds a copy already running there.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "app/options.hpp"
#include "common/paths.hpp"

namespace tekura {

// The lock the running copy holds (platform/instance_lock.hpp) and the address of its panel with
// the token, readable only by the user. The lock decides whether a copy runs; the address file is
// read only while its lock is held.
std::filesystem::path instance_lock_file(const Paths& paths);
std::filesystem::path own_panel_url_file(const Paths& paths);

struct HandOverLimits {
  // The running copy may have just taken the lock and not be serving its panel yet.
  std::chrono::milliseconds wait_for_panel{20'000};
  std::chrono::milliseconds poll{100};
};

// Shows the running copy's panel in a window where there is a display (and no --headless), ending
// when that window closes (at once where the browser gives the window to one of its processes that
// is already open, as Edge does); otherwise prints its "Panel: <address>" line. Starts no agent, no
// runtime and no update check. Returns the exit status: 0, or 1 when the running copy's panel never
// became known (then it says so on the error output, in Spanish).
int hand_over_to_running_copy(const Paths& paths, const ProgramOptions& options, const HandOverLimits& limits = {});

}  // namespace tekura
