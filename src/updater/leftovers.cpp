/*
 * Names the two files an update may leave beside the executable and deletes them, ignoring errors;
 * does nothing when the executable's path is unknown.
 */
#include "updater/leftovers.hpp"

#include <system_error>

namespace tekura {

std::filesystem::path old_executable_path(const std::filesystem::path& executable) {
  // Replaces the extension rather than appending: "a.exe" becomes "a.exe.old".
  return std::filesystem::path(executable).replace_extension("exe.old");
}

std::filesystem::path new_executable_path(const std::filesystem::path& executable) {
  return std::filesystem::path(executable).replace_extension("exe.new");
}

void remove_update_leftovers(const Paths& paths) {
  if (!paths.executable) return;
  std::error_code ec;
  std::filesystem::remove(old_executable_path(*paths.executable), ec);
  std::filesystem::remove(new_executable_path(*paths.executable), ec);
}

}  // namespace tekura
