// Where the program lives and keeps its files; made once at start-up (core/process_paths.hpp) and
// passed down, so tests root everything in one folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tekura {

struct Paths {
  std::optional<std::filesystem::path> executable;  // absent when the OS cannot tell
  std::filesystem::path executable_dir;             // empty: bare file names resolve against the working dir
  std::filesystem::path temp_dir;
  std::filesystem::path user_data_dir;              // per-user data (the data-protection key lives here)
  // The settings file, the fallback secret files and the journal. Beside the executable for a copy
  // run from a folder of its own; the user's configuration folder for a copy the system's package
  // manager installed, whose folder the user cannot write. Empty: as executable_dir.
  std::filesystem::path settings_dir;
  // The package manager owns this copy: it, not the program, replaces the executable.
  bool managed_by_package = false;

  // All rooted in one folder, as tests use.
  static Paths in_folder(const std::filesystem::path& folder, const std::string& exe_name = "tekura-printer");

  // A file beside the executable, or the bare name when the executable's folder is unknown.
  std::filesystem::path beside_executable(const std::string& file_name) const;
  // A file among the settings (see settings_dir).
  std::filesystem::path settings_file(const std::string& file_name) const;
};

}  // namespace tekura
