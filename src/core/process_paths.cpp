/*
 * Works out the folders the program uses and whether it runs as an installed package. A packaged
 * copy keeps its settings in the user's configuration folder, any other copy beside its
 * executable. `choose_settings_place` decides from the facts it is handed, while
 * `paths_for_process` gathers them from the system and creates the chosen folder.
 */
#include "core/process_paths.hpp"

#include <cstdlib>

#include <spdlog/spdlog.h>

#include "build_settings.hpp"
#include "common/files.hpp"
#include "platform/durable_file.hpp"
#include "platform/system.hpp"

namespace tekura {
namespace {

// Copies the value, as later changes to the environment may invalidate the pointer. An unset
// variable stays distinct from an empty one.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Only an absolute value counts; an empty or relative one is as good as unset.
std::optional<std::filesystem::path> absolute_folder(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

bool in_package_bin(const std::optional<std::filesystem::path>& executable, const std::filesystem::path& prefix) {
  if (!executable || prefix.empty() || !prefix.is_absolute()) return false;
  // A prefix of "/" would make every copy an installed one.
  if (prefix.lexically_normal() == prefix.root_path()) return false;
  // Compares text and does not resolve links: with the prefix "/usr", "/usr/bin/app" matches and
  // "/usr/lib/app" does not.
  auto folder = executable->lexically_normal().parent_path();
  return folder == (prefix / "bin").lexically_normal();
}

}  // namespace

// An empty `folder` tells the caller to stay beside the executable. A relative XDG value is passed
// over in favour of the home folder.
SettingsPlace choose_settings_place(const SettingsFacts& facts) {
  if (!in_package_bin(facts.executable, facts.package_prefix)) return {};
  SettingsPlace place;
  place.managed_by_package = true;
  if (auto config = absolute_folder(facts.xdg_config_home)) {
    place.folder = *config / "tekura-printer";
  } else if (auto home = absolute_folder(facts.home)) {
    place.folder = *home / ".config" / "tekura-printer";
  }
  // With neither, the settings stay beside the executable, where saving fails with its own error.
  return place;
}

Paths paths_for_process() {
  Paths p;
  p.executable = platform::executable_path();
  if (p.executable) p.executable_dir = p.executable->parent_path();
  p.temp_dir = platform::temp_folder();
  p.user_data_dir = platform::user_data_folder().value_or(p.executable_dir);
  auto place = choose_settings_place(
      {p.executable, std::filesystem::path(build::package_prefix), env_value("XDG_CONFIG_HOME"), env_value("HOME")});
  p.settings_dir = place.folder.empty() ? p.executable_dir : place.folder;
  p.managed_by_package = place.managed_by_package;
  if (!place.folder.empty()) {
    // A failure is logged and the path kept, so startup goes on.
    if (auto made = platform::create_private_folder(place.folder); !made)
      spdlog::warn("No se pudo crear la carpeta de ajustes {}: {}", path_text(place.folder), made.error().full_text());
  }
  return p;
}

}  // namespace tekura
