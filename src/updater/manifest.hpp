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
  std::optional<std::string> sha256;  // of the file at `download_url`
  std::optional<bool> mandatory;
  std::optional<std::string> portable_sha256;  // of the file at `portable_url`
  std::optional<std::string> linux_x86_64_url;  // the Linux program, for a copy outside the package
  std::optional<std::string> linux_x86_64_sha256;

  bool operator==(const UpdateManifest&) const = default;
};

// Nothing when the text is not a JSON object with a text `version` and optional keys of their types.
std::optional<UpdateManifest> parse_update_manifest(std::string_view text);

// The file an update installs on a copy of this kind, and the digest published for that very file
// (empty when the manifest gives none). A Linux copy takes only the Linux program; a portable
// Windows copy its bare executable when one is published; everything else the installer.
struct UpdateFile {
  std::string url;
  std::string sha256;
  bool operator==(const UpdateFile&) const = default;
};
UpdateFile choose_update_file(const UpdateManifest& manifest, UpdateSystem system, bool portable);

// Whether `signature_text` (the base64 of a DER ECDSA P-256 signature, as scripts/sign-manifest.sh
// writes it, surrounding white space allowed) signs exactly `manifest_bytes` under one of `keys`
// (DER public keys).
bool manifest_signature_valid(std::string_view manifest_bytes, std::string_view signature_text,
                              const std::vector<std::string>& keys);

// The address or file where a manifest's detached signature is published: beside it, with ".sig".
std::string signature_address(std::string_view manifest_address);

// The addresses to ask, in order, for this configuration.
std::vector<std::string> manifest_addresses(const Config& config, const UpdateSources& sources);

// Local manifest files, in the order they are tried, relative to `working_dir` and then to the
// executable's folders.
std::vector<std::filesystem::path> local_manifest_files(const std::filesystem::path& working_dir,
                                                        const std::optional<std::filesystem::path>& executable);

// Asks every address (the highest version wins, the first of equal ones stays); with no answer and
// local files allowed by the build, the first usable local file. Only manifests signed by a trusted
// key count; any other is logged and skipped.
std::optional<UpdateManifest> find_update_manifest(const HttpClient& client, const UpdaterOptions& options);

bool is_newer_version(std::string_view current, std::string_view candidate);

bool is_portable_install(const std::filesystem::path& executable);

std::string choose_download_url(const UpdateManifest& manifest, const std::filesystem::path& executable,
                                UpdateSystem system = this_update_system());

UpdateInfo update_info_from(const UpdateManifest& manifest, const std::filesystem::path& executable,
                            UpdateSystem system = this_update_system());

// The executable's path, or the empty path when the system could not tell it.
std::filesystem::path executable_or_empty(const UpdaterOptions& options);
std::filesystem::path working_dir_of(const UpdaterOptions& options);

}  // namespace tekura
