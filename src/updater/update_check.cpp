/*
 * Finds a published manifest, decides whether this copy should take it, and reports the outcome
 * either as a pending update with an event or as a JSON answer. Both paths remember the manifest's
 * file before judging it, so the shared updater state also holds the address and digest of a
 * manifest that is then not offered. The periodic path blocks its thread between passes and ends
 * only on a stop request.
 */
#include "updater/update_check.hpp"

#include <condition_variable>
#include <mutex>

#include <spdlog/spdlog.h>

#include "build_settings.hpp"
#include "updater/manifest.hpp"
#include "updater/update_outcome.hpp"

namespace tekura {
namespace {

// The download command later needs the digest published with the address it is given.
void remember(const UpdateManifest& manifest, const UpdaterOptions& options) {
  UpdateFile file = choose_update_file(manifest, options.system, is_portable_install(executable_or_empty(options)));
  options.updater_state->remember_offer({file.url, file.sha256, manifest.version});
}

// Newer than this program, with a file for this copy (a Linux copy takes no Windows program), and
// not a version that already failed to start here.
bool offerable(const UpdateManifest& manifest, const UpdaterOptions& options) {
  const UpdateFile file = choose_update_file(manifest, options.system, is_portable_install(executable_or_empty(options)));
  // The cheap tests go first: the rejected list is read from disk only for a newer version that
  // has a file for this copy.
  return is_newer_version(build::app_version, manifest.version) && !file.url.empty() &&
         !is_rejected_version(options.storage.paths, manifest.version);
}

// Sleeps for `delay`; false when a stop was requested meanwhile.
bool wait_for(std::stop_token stop, std::chrono::milliseconds delay) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Nothing notifies this local condition variable and the predicate stays false, so a spurious
  // wake-up goes back to waiting; only the timeout or the stop token ends it. The result is false
  // in both cases, so the token itself is asked afterwards.
  woken.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

bool check_for_update_once(const HttpClient& client, SharedState& state, const Channels& channels,
                           const UpdaterOptions& options) {
  auto manifest = find_update_manifest(client, options);
  if (manifest) remember(*manifest, options);
  // A pass that offers nothing leaves an earlier pending update in `state` as it was.
  if (!manifest || !offerable(*manifest, options)) {
    spdlog::debug("Agente en última versión");
    return false;
  }
  UpdateInfo info = update_info_from(*manifest, executable_or_empty(options), options.system);
  spdlog::info("Update disponible: {}", info.latest);
  state.set_pending_update(info);
  // `info` is moved only here, after the log line and the state have used it.
  send_event(channels, UpdateAvailableEvent{std::move(info)});
  return true;
}

// `options` is held by reference for the whole loop, so it must outlive this call. The period
// counts from the end of a pass: with the defaults, the first check comes after 15 seconds and the
// next one 6 hours after that check has finished.
void run_update_check(BackendClient client, std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels,
                      const UpdaterOptions& options, std::stop_token stop) {
  if (!wait_for(stop, options.timings.first_check)) return;
  do {
    check_for_update_once(client.http, *state, *channels, options);
  } while (wait_for(stop, options.timings.check_period));
}

Result<json> check_app_update(const UpdaterOptions& options) {
  auto http = make_updater_client(options, options.timings.check_client_total);
  if (!http) return fail(http.error());
  auto manifest = find_update_manifest(*http, options);
  const std::string current(build::app_version);
  json answer = json::object();
  // Finding no manifest is an ordinary answer, not an error; only a client that cannot be created
  // fails the call.
  if (!manifest) {
    answer["update_available"] = false;
    answer["current_version"] = current;
    answer["latest_version"] = current;
    answer["notes"] = "";
    answer["download_url"] = "";
    return answer;
  }
  remember(*manifest, options);
  // The version, notes and address below are filled in even when this is false, so a caller must
  // decide by this flag and not by a non-empty address.
  answer["update_available"] = offerable(*manifest, options);
  answer["current_version"] = current;
  answer["latest_version"] = manifest->version;
  answer["notes"] = manifest->notes.value_or("");
  answer["download_url"] = choose_download_url(*manifest, executable_or_empty(options), options.system);
  return answer;
}

}  // namespace tekura
