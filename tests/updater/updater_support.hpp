// A temporary install folder for the updater tests: settings, executable path, addresses and the exit seam.
#pragma once

#include <atomic>
#include <fstream>
#include <string>

#include "config/config.hpp"
#include "support/temp_folder.hpp"
#include "updater/digest.hpp"
#include "updater/update_options.hpp"

namespace tekura::testing {

// Nothing listens on port 1: an address pointed there fails at once.
inline constexpr const char* dead_origin = "http://127.0.0.1:1";

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string sha256_of_text(const std::string& bytes) {
  TempFolder folder;
  write_bytes(folder.path() / "f", bytes);
  return *sha256_file_hex(folder.path() / "f");
}

struct UpdaterSandbox {
  explicit UpdaterSandbox(const std::string& exe_name = "Tekura_Printer.exe") {
    options.storage.paths = Paths::in_folder(folder.path() / "app", exe_name);
    std::filesystem::create_directories(folder.path() / "app");
    std::filesystem::create_directories(options.storage.paths.temp_dir);
    std::filesystem::create_directories(folder.path() / "work");
    options.working_dir = folder.path() / "work";
    options.sources.public_download_url = dead_origin;
    options.sources.update_storage_url = dead_origin;
    options.sources.default_supabase_url = dead_origin;
    options.sources.default_backend_url = std::string(dead_origin) + "/api";
    options.sources.keep_loopback_urls = true;
    options.sources.loopback_manifest_urls.clear();
    options.sources.loopback_download_origins.clear();
    options.timings.settle_after_download = std::chrono::milliseconds(0);
    options.timings.exit_delay = std::chrono::milliseconds(0);
    options.client_options.connect_timeout = std::chrono::seconds(5);
    options.updater_state = std::make_shared<UpdaterState>();
    options.exit_process = [this](int code) { exit_codes.push_back(code); };
  }

  void set_backend_url(const std::string& url) {
    Config config = read_config(options.storage);
    config.backend_url = url;
    (void)write_config(options.storage, config);
  }

  const std::filesystem::path& exe() const { return *options.storage.paths.executable; }

  TempFolder folder;
  UpdaterOptions options;
  std::vector<int> exit_codes;
};

}  // namespace tekura::testing
