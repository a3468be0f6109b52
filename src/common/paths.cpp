#include "common/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace tekura {

Paths Paths::for_process() {
  Paths p;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) {
    p.executable = exe;
    p.executable_dir = exe.parent_path();
  }
  const char* tmp = std::getenv("TMPDIR");
  p.temp_dir = (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path(ec);
  if (p.temp_dir.empty()) p.temp_dir = "/tmp";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg) {
    p.user_data_dir = std::filesystem::path(xdg) / "tekura-printer";
  } else if (home && *home) {
    p.user_data_dir = std::filesystem::path(home) / ".local" / "share" / "tekura-printer";
  } else {
    p.user_data_dir = p.executable_dir;
  }
  return p;
}

Paths Paths::in_folder(const std::filesystem::path& folder, const std::string& exe_name) {
  Paths p;
  p.executable = folder / exe_name;
  p.executable_dir = folder;
  p.temp_dir = folder / "tmp";
  p.user_data_dir = folder / "userdata";
  return p;
}

std::filesystem::path Paths::beside_executable(const std::string& file_name) const {
  if (executable_dir.empty()) return file_name;
  return executable_dir / file_name;
}

}  // namespace tekura
