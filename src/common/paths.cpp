/*
 * Joins file names to the folders held in the struct without touching the disk; an empty settings
 * folder falls back to the executable's, and if that is empty too, the bare name is returned.
 */
#include "common/paths.hpp"

namespace tekura {

Paths Paths::in_folder(const std::filesystem::path& folder, const std::string& exe_name) {
  Paths p;
  p.executable = folder / exe_name;
  p.executable_dir = folder;
  p.temp_dir = folder / "tmp";
  p.user_data_dir = folder / "userdata";
  p.settings_dir = folder;
  return p;
}

std::filesystem::path Paths::beside_executable(const std::string& file_name) const {
  if (executable_dir.empty()) return file_name;
  return executable_dir / file_name;
}

std::filesystem::path Paths::settings_file(const std::string& file_name) const {
  if (settings_dir.empty()) return beside_executable(file_name);
  return settings_dir / file_name;
}

}  // namespace tekura
