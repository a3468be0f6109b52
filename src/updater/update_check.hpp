// Learning of a newer version: the runtime's periodic check and the window's on-demand check.
#pragma once

#include <memory>
#include <stop_token>

#include "api/backend_client.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "common/error.hpp"
#include "common/json_strict.hpp"
#include "updater/update_options.hpp"

namespace tekura {

// Waits the first delay, then checks once per period until `stop` is requested (in the program: never).
// A newer version becomes the pending update and is announced with UpdateAvailable.
void run_update_check(BackendClient client, std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels,
                      const UpdaterOptions& options, std::stop_token stop = {});

// One pass of the periodic check; true when it found a newer version.
bool check_for_update_once(const HttpClient& client, SharedState& state, const Channels& channels,
                           const UpdaterOptions& options);

// The window's check: {update_available, current_version, latest_version, notes, download_url}.
Result<json> check_app_update(const UpdaterOptions& options);

}  // namespace tekura
