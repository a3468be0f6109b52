/*
 * Turns the build settings into the updater's addresses, keys and timings, keeps the last offered
 * update, and creates the updater's own HTTP clients. Default `UpdaterOptions` take their values
 * from the two `from_build` functions and their state from `process()`, so options made separately
 * still share one offer. That offer is written and read under one mutex and handed out as a copy.
 */
#include "updater/update_options.hpp"

#include "build_settings.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"
#include "platform/system.hpp"

#include <cstdlib>

namespace tekura {
namespace {

std::vector<std::string> comma_list(std::string_view text) {
  std::vector<std::string> out;
  // Empty items are dropped: "a,,b," gives "a" and "b". The last item has no comma, so `substr`
  // with npos takes the rest of the text and the loop ends there.
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = trim(text.substr(0, comma));
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

UpdateSources UpdateSources::from_build() {
  UpdateSources s;
  s.public_download_url = std::string(build::public_download_url);
  s.update_storage_url = std::string(build::update_storage_url);
  s.default_supabase_url = std::string(build::default_supabase_url);
  s.default_backend_url = std::string(build::default_backend_url);
  s.keep_loopback_urls = build::keep_loopback_update_urls;
  s.loopback_manifest_urls = comma_list(build::loopback_manifest_urls);
  s.loopback_download_origins = comma_list(build::loopback_download_origins);
  // A key the build was given that is not base64 is left out; with none left, no manifest passes.
  for (const auto& key : comma_list(build::update_public_keys))
    if (auto der = base64_decode(key)) s.manifest_keys.push_back(std::move(*der));
  s.allow_local_files = build::local_update_files;
  return s;
}

UpdateTimings UpdateTimings::from_build() {
  UpdateTimings timings;
  // Test builds are the ones that read local update files; a release build always waits the full limit.
  if constexpr (build::local_update_files) {
    if (auto seconds = platform::environment_variable("TEKURA_TEST_UPDATE_READY_SECONDS"))
      timings.ready_limit = std::chrono::seconds(std::atoi(seconds->c_str()));
  }
  return timings;
}

std::shared_ptr<UpdaterState> UpdaterState::process() {
  // A function-local static is initialised once even when several threads arrive together, so they
  // all get the same object.
  static const auto state = std::make_shared<UpdaterState>();
  return state;
}

void UpdaterState::remember_offer(Offer offer) {
  std::lock_guard lock(mutex_);
  offer_ = std::move(offer);
}

// Nothing means that `url` is not the last offer; an empty string means that it is, but no digest
// was published with it. The lock is left to `offer_for`, since taking the non-recursive mutex
// here as well would lock it twice.
std::optional<std::string> UpdaterState::digest_for(std::string_view url) const {
  auto offer = offer_for(url);
  if (!offer) return std::nullopt;
  return offer->sha256;
}

std::optional<UpdaterState::Offer> UpdaterState::offer_for(std::string_view url) const {
  std::lock_guard lock(mutex_);
  // The address must match exactly, character for character; an offer replaced by a later one is
  // no longer found.
  if (offer_ && offer_->url == url) return offer_;
  return std::nullopt;
}

std::expected<HttpClient, std::string> make_updater_client(const UpdaterOptions& options, std::chrono::milliseconds total) {
  // The total limit comes from the argument, so a short check and a long download can share the
  // same options.
  return HttpClient::create(ClientOptions{.connect_timeout = options.client_options.connect_timeout,
                                          .total_timeout = total,
                                          .area_request_timeout = options.client_options.area_request_timeout,
                                          .user_agent = std::nullopt,
                                          .follow_redirects = options.client_options.follow_redirects});
}

}  // namespace tekura
