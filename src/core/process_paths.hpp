// The running process's own paths, as the system reports them, and the rule for where an installed
// copy keeps its settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/paths.hpp"

namespace tekura {

// What the settings' place depends on, as plain values, so the rule below can be tested as a table.
struct SettingsFacts {
  std::optional<std::filesystem::path> executable;  // the running executable's full path
  // Where the system package puts the program (its executable in <prefix>/bin); empty on systems
  // without such a package.
  std::filesystem::path package_prefix;
  std::optional<std::string> xdg_config_home;  // the environment's values, absent when unset
  std::optional<std::string> home;
};

struct SettingsPlace {
  std::filesystem::path folder;  // empty: beside the executable (the working folder when that is unknown)
  bool managed_by_package = false;
};

// A copy the package installed (its executable in <prefix>/bin) keeps its settings in
// $XDG_CONFIG_HOME/tekura-printer, else ~/.config/tekura-printer; every other copy keeps them beside
// itself. Relative XDG_CONFIG_HOME or HOME values are ignored, as the base-directory rules say.
SettingsPlace choose_settings_place(const SettingsFacts& facts);

// The executable and its folder, the temporary folder, the per-user data folder (the executable's
// folder when the user has no home) and the settings folder, which is created (0700) for an
// installed copy.
Paths paths_for_process();

}  // namespace tekura
