// The published update manifest: its record, where it is looked for, and version comparison.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.hpp"
#include "core/state.hpp"
#include "config/config.hpp"
#include "updater/update_options.hpp"

namespace tekura {

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> download_url;
  std::optional<std::string> portable_url;
  std::optional<std::string> pub_date;
  std::optional<std::string> sha256;
  std::optional<bool> mandatory;

  bool operator==(const UpdateManifest&) const = default;
};

// Nothing when the text is not a JSON object with a text `version` and optional keys of their types.
std::optional<UpdateManifest> parse_update_manifest(std::string_view text);

// The addresses to ask, in order, for this configuration.
std::vector<std::string> manifest_addresses(const Config& config, const UpdateSources& sources);

// Local manifest files, in the order they are tried, relative to `working_dir` and then to the
// executable's folders.
std::vector<std::filesystem::path> local_manifest_files(const std::filesystem::path& working_dir,
                                                        const std::optional<std::filesystem::path>& executable);

// Asks every address (the highest version wins, the first of equal ones stays); with no answer, the
// first usable local file.
std::optional<UpdateManifest> find_update_manifest(const HttpClient& client, const UpdaterOptions& options);

bool is_newer_version(std::string_view current, std::string_view candidate);

bool is_portable_install(const std::filesystem::path& executable);

std::string choose_download_url(const UpdateManifest& manifest, const std::filesystem::path& executable);

UpdateInfo update_info_from(const UpdateManifest& manifest, const std::filesystem::path& executable);

// The executable's path, or the empty path when the system could not tell it.
std::filesystem::path executable_or_empty(const UpdaterOptions& options);
std::filesystem::path working_dir_of(const UpdaterOptions& options);

}  // namespace tekura
