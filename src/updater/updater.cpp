#include "updater/updater.hpp"

#include <thread>

#include "core/fatal.hpp"
#include "platform/system.hpp"

#include "updater/download.hpp"
#include "updater/update_check.hpp"

namespace tekura {
namespace {

// Both tasks outlive the call that starts them. A thread the system refuses is a broken invariant:
// the process ends at once, as it does for the runtime's own threads.
template <typename F>
void start_detached_thread(const char* name, F body) {
  try {
    std::thread thread([name, body = std::move(body)]() mutable {
      platform::set_thread_name(name);
      body();
    });
    thread.detach();
  } catch (const std::system_error&) {
    fatal_error(std::string("spawn ") + name);
  }
}

}  // namespace

RuntimeServices with_updater(RuntimeServices services, std::shared_ptr<SharedState> state,
                             std::shared_ptr<Channels> channels, UpdaterOptions options) {
  auto shared_options = std::make_shared<const UpdaterOptions>(std::move(options));
  services.start_update_check = [state, channels, shared_options](BackendClient client) {
    start_detached_thread("tekura-update", [client = std::move(client), state, channels, shared_options]() mutable {
      run_update_check(std::move(client), state, channels, *shared_options);
    });
  };
  services.start_update_download = [state, channels, shared_options](UpdateInfo info) {
    start_detached_thread("tekura-apply", [info = std::move(info), state, channels, shared_options]() mutable {
      run_update_download(std::move(info), state, channels, *shared_options);
    });
  };
  return services;
}

}  // namespace tekura
