// Downloading an update: the window's command with its fallbacks, and the runtime's task for the
// pending update. Both check the published digest before anything is started.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/events.hpp"
#include "core/state.hpp"
#include "common/error.hpp"
#include "common/json_strict.hpp"
#include "updater/update_options.hpp"

namespace tekura {

// The addresses the window's download tries, in order, for the update file `file_name`.
std::vector<std::string> download_addresses(const std::string& download_url, std::string_view backend_url,
                                            const std::string& file_name, const UpdateSources& sources);

// Local copies of the update file tried when no address answers, in order.
std::vector<std::filesystem::path> local_update_files(const std::filesystem::path& working_dir,
                                                      const std::optional<std::filesystem::path>& executable,
                                                      const std::string& file_name);

// The window's command. Emits "update-download-progress" through `emit`; on success the process
// ends (the result is only seen when the exit seam returns).
Result<json> download_and_apply_update(const std::string& download_url, const SharedState& state,
                                       const UpdaterOptions& options, const std::function<void(const WindowEvent&)>& emit);

// The runtime's download of `info`; reports through the log and the update events and clears
// `applying_update` when it fails.
void run_update_download(UpdateInfo info, std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels,
                         const UpdaterOptions& options);

}  // namespace tekura
