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

  // All four rooted in one folder, as tests use.
  static Paths in_folder(const std::filesystem::path& folder, const std::string& exe_name = "tekura-printer");

  // A file beside the executable, or the bare name when the executable's folder is unknown.
  std::filesystem::path beside_executable(const std::string& file_name) const;
};

}  // namespace tekura
