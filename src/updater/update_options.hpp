// What the self-update takes from outside: its addresses, folders, timings and the process exit.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.hpp"
#include "config/storage.hpp"

namespace tekura {

// The system whose program an update must be: decides the file offered and the format check.
enum class UpdateSystem { Windows, Linux };
constexpr UpdateSystem this_update_system() {
#ifdef _WIN32
  return UpdateSystem::Windows;
#else
  return UpdateSystem::Linux;
#endif
}

// The fixed addresses the updater looks at besides the configured ones. The shipped values are the
// build settings; tests point every one of them at loopback.
struct UpdateSources {
  std::string public_download_url;
  std::string update_storage_url;
  std::string default_supabase_url;
  std::string default_backend_url;
  // The plain-HTTP loopback addresses answer for whatever program listens there, so only test and
  // development builds keep them.
  bool keep_loopback_urls = false;
  std::vector<std::string> loopback_manifest_urls;
  std::vector<std::string> loopback_download_origins;
  // The public keys (DER) whose signature makes a manifest usable.
  std::vector<std::string> manifest_keys;
  // Manifests and update files in the working folder and the program's parent folders: anyone who
  // can write there could offer an update, so only test builds look.
  bool allow_local_files = false;

  static UpdateSources from_build();
};

struct UpdateTimings {
  std::chrono::milliseconds first_check{15'000};
  std::chrono::milliseconds check_period{6 * 3'600'000};
  std::chrono::milliseconds manifest_request{3'000};
  std::chrono::milliseconds check_client_total{5'000};
  std::chrono::milliseconds download_total{300'000};
  std::chrono::milliseconds command_progress{80};
  std::chrono::milliseconds runtime_progress{100};
  // Lets the file system settle before the download is hashed and handed over.
  std::chrono::milliseconds settle_after_download{300};
  std::chrono::milliseconds exit_delay{300};
  // How long a swapped-in program has to reach its ready point before the old one is put back.
  std::chrono::milliseconds ready_limit{60'000};
  // How many times, a second apart, the swap tries to move the running program aside before it
  // gives up and starts the old one again.
  int move_tries = 30;

  // The defaults; a test build also lets the real-program tests shorten the ready limit through
  // TEKURA_TEST_UPDATE_READY_SECONDS.
  static UpdateTimings from_build();
};

// Process-wide updater memory: the window command's one-at-a-time flag and the update offered last
// by either check, whose digest the window's download must match.
class UpdaterState {
 public:
  static std::shared_ptr<UpdaterState> process();

  std::atomic<bool> download_in_progress{false};

  struct Offer {
    std::string url;
    std::string sha256;
    std::string version;
  };
  void remember_offer(Offer offer);
  // The digest published with `url` when that is the address offered last.
  std::optional<std::string> digest_for(std::string_view url) const;
  std::optional<Offer> offer_for(std::string_view url) const;

 private:
  mutable std::mutex mutex_;
  std::optional<Offer> offer_;
};

// A started hand-over: the program with its arguments and the variables it must inherit.
struct Handover {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> environment;
};

struct UpdaterOptions {
  Storage storage;  // the configuration, the executable's path and the temporary folder
  UpdateSources sources = UpdateSources::from_build();
  UpdateTimings timings = UpdateTimings::from_build();
  ClientOptions client_options;  // connect limit of the updater's own clients
  std::filesystem::path working_dir;  // where the relative local copies are looked for; empty: the current folder
  std::shared_ptr<UpdaterState> updater_state = UpdaterState::process();
  // Ends the process once the new one is started; empty: exit at once with that status.
  std::function<void(int)> exit_process;
  // Starts the hand-over detached; empty: the system's own start (tests record it instead).
  std::function<Result<void>(const Handover&)> start_handover;
  // Whose program the update must be (tests of the other system's rules set it).
  UpdateSystem system = this_update_system();
  // What this program was started with (`--headless` and the rest): the swap starts the new
  // program, or the old one again, the same way.
  std::vector<std::string> program_args;
};

// A plain client of the updater's own: the library's defaults, no user agent of the program's, the
// given limit for each whole request.
std::expected<HttpClient, std::string> make_updater_client(const UpdaterOptions& options, std::chrono::milliseconds total);

}  // namespace tekura
