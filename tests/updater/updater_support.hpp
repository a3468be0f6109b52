// A temporary install folder for the updater tests: settings, executable path, addresses and the exit seam.
#pragma once

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "support/temp_folder.hpp"
#include "updater/digest.hpp"
#include "updater/manifest.hpp"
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

// Bytes that pass the program format check (the headers only: nothing starts them in these tests).
inline std::string elf_program(size_t size) {
  std::string bytes(std::max<size_t>(size, 64), 'x');
  const unsigned char header[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
  bytes.replace(0, sizeof header, reinterpret_cast<const char*>(header), sizeof header);
  bytes[18] = 0x3E;  // x86-64
  bytes[19] = 0;
  return bytes;
}

inline std::string pe_program(size_t size) {
  std::string bytes(std::max<size_t>(size, 0x80), 'x');
  bytes[0] = 'M', bytes[1] = 'Z';
  bytes[0x3C] = 0x40, bytes[0x3D] = 0, bytes[0x3E] = 0, bytes[0x3F] = 0;
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  bytes[0x44] = 0x64, bytes[0x45] = static_cast<char>(0x86);  // x86-64
  return bytes;
}

#ifdef TEKURA_SIGN_SCRIPT
// The detached signature of `text` as the release script makes it, with one of the build's
// throw-away keys: "release" and "rotated" are trusted, "stranger" is not. Several keys: one line each.
inline std::string signature_of(const std::string& text, const std::vector<std::string>& keys = {"release"}) {
  TempFolder folder;
  auto manifest = folder.path() / "latest.json";
  write_bytes(manifest, text);
  std::string command = "'" TEKURA_SIGN_SCRIPT "'";
  for (const auto& key : keys) command += " '" TEKURA_TEST_UPDATE_KEY_DIR "/" + key + ".key'";
  command += " '" + manifest.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "";
  return read_bytes(folder.path() / "latest.json.sig");
}
inline std::string signature_of(const std::string& text, const std::string& key) {
  return signature_of(text, std::vector<std::string>{key});
}
#endif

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
    options.sources.manifest_keys = UpdateSources::from_build().manifest_keys;
    options.sources.allow_local_files = true;
    options.start_handover = [this](const Handover& handover) -> Result<void> {
      handovers.push_back(handover);
      return {};
    };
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
  std::vector<Handover> handovers;  // what would have been started
};

}  // namespace tekura::testing
