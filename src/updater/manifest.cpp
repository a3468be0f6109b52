/*
 * Finds the newest signed update manifest and turns it into the address and digest this copy
 * should download. find_update_manifest asks the addresses in turn, parses each answer and accepts
 * it only with a valid signature from the matching ".sig" address; local files are a last resort
 * under the same signature rule. update_info_from then picks the file by system and by whether the
 * copy looks portable. Versions are compared number by number with is_newer_version, both when
 * choosing among manifests and when the command decides whether an offer is an upgrade.
 */
#include "updater/manifest.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "platform/crypto.hpp"

namespace tekura {
namespace {

constexpr std::string_view storage_manifest_path = "/storage/v1/object/public/downloads/latest.json";

// The check for an empty suffix is needed because any text ends with an empty one, so the loop
// would never finish.
std::string without_trailing(std::string_view text, std::string_view suffix) {
  while (!suffix.empty() && text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return std::string(text);
}

// Optional keys may be absent or null; any other type makes the document no manifest.
template <typename T>
bool read_optional(const json& object, const char* key, std::optional<T>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_string()) return false;
  }
  out = it->template get<T>();
  return true;
}

// Reads one dotted part of a version. Whatever follows a '-' is dropped, so "3-beta" gives 3, and
// a leading '+' is removed because from_chars does not accept it. An empty part, other characters
// ("12x") or a value too large for 32 bits gives 0.
uint32_t version_piece(std::string_view piece) {
  piece = piece.substr(0, piece.find('-'));
  if (piece.starts_with('+')) piece.remove_prefix(1);
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

// "v1.4.2" becomes 1, 4, 2. The result holds at least one number, since even an empty text yields
// a single 0.
std::vector<uint32_t> version_numbers(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<uint32_t> numbers;
  for (;;) {
    auto dot = text.find('.');
    numbers.push_back(version_piece(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

bool has_parent(const std::filesystem::path& path) { return path.has_parent_path() && path.parent_path() != path; }

// Applies the rules used for network manifests to a file and its ".sig" neighbour. The signature
// is checked over the raw text as read, not over the parsed values. Any failure returns nothing,
// which lets the caller try the next path.
std::optional<UpdateManifest> read_local_manifest(const std::filesystem::path& path, const std::vector<std::string>& keys) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto text = read_whole_file(path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto manifest = parse_update_manifest(*text);
  if (!manifest || manifest->version.empty()) return std::nullopt;
  auto signature = read_whole_file(signature_address(path_text(path)));
  if (!signature || !manifest_signature_valid(*text, *signature, keys)) {
    spdlog::warn("Manifiesto de actualización sin firma válida en {}", path_text(path));
    return std::nullopt;
  }
  return manifest;
}

bool blank(const std::optional<std::string>& text) { return !text || trim(*text).empty(); }

}  // namespace

// version must be present and a string, though an empty one passes here and is rejected by the
// callers. Unknown keys are ignored, while a known optional key of the wrong type rejects the
// whole document.
std::optional<UpdateManifest> parse_update_manifest(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& object = *parsed;
  auto version = object.find("version");
  if (version == object.end() || !version->is_string()) return std::nullopt;
  UpdateManifest m;
  m.version = version->get<std::string>();
  bool ok = read_optional(object, "notes", m.notes) && read_optional(object, "download_url", m.download_url) &&
            read_optional(object, "portable_url", m.portable_url) && read_optional(object, "pub_date", m.pub_date) &&
            read_optional(object, "sha256", m.sha256) && read_optional(object, "mandatory", m.mandatory) &&
            read_optional(object, "portable_sha256", m.portable_sha256) &&
            read_optional(object, "linux_x86_64_url", m.linux_x86_64_url) &&
            read_optional(object, "linux_x86_64_sha256", m.linux_x86_64_sha256);
  if (!ok) return std::nullopt;
  return m;
}

// Address and digest are taken from the same pair of keys, so one file is never offered with
// another's digest. A missing digest becomes "", which both download paths refuse. A portable copy
// without a portable_url falls back to download_url and sha256.
UpdateFile choose_update_file(const UpdateManifest& m, UpdateSystem system, bool portable) {
  // The Windows programs would not run here, and swapping one in would leave no agent at all.
  if (system == UpdateSystem::Linux) {
    if (blank(m.linux_x86_64_url)) return {};
    return {*m.linux_x86_64_url, m.linux_x86_64_sha256.value_or("")};
  }
  if (portable && !blank(m.portable_url)) return {*m.portable_url, m.portable_sha256.value_or("")};
  return {m.download_url.value_or(""), m.sha256.value_or("")};
}

bool manifest_signature_valid(std::string_view manifest_bytes, std::string_view signature_text,
                              const std::vector<std::string>& keys) {
  // One signature per line, so a release can be signed by the key being retired and by the one
  // replacing it while copies that trust either are still about. Any one that verifies suffices.
  constexpr size_t kMostSignatures = 8;
  size_t tried = 0;
  for (size_t start = 0; start < signature_text.size();) {
    // find returns npos on a last line without a newline, and min turns that into the text's end.
    // For "A\nB" the ends are 1 and 3; start then becomes 4 and the loop stops.
    size_t end = std::min(signature_text.find('\n', start), signature_text.size());
    std::string_view line = trim(signature_text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (++tried > kMostSignatures) break;
    auto signature = base64_decode(line);
    if (!signature) continue;
    auto verdict = platform::verify_p256_sha256_any(
        keys, manifest_bytes, std::span(reinterpret_cast<const unsigned char*>(signature->data()), signature->size()));
    // An undecodable line is skipped, but an error from the verification itself ends the check
    // with false, whatever lines remain.
    if (!verdict) {
      spdlog::error("Firma de actualización: {}", verdict.error().full_text());
      return false;
    }
    if (*verdict) return true;
  }
  return false;
}

std::string signature_address(std::string_view manifest_address) { return std::string(manifest_address) + ".sig"; }

// Builds the list in the order it will be asked. Repeats are kept, and the order matters when two
// addresses offer the same version, because the earlier one is kept.
std::vector<std::string> manifest_addresses(const Config& config, const UpdateSources& sources) {
  std::vector<std::string> out;
  out.push_back(sources.public_download_url + "/downloads/latest.json");
  out.push_back(sources.update_storage_url + std::string(storage_manifest_path));
  if (!config.supabase_url.empty()) out.push_back(without_trailing(config.supabase_url, "/") + std::string(storage_manifest_path));
  out.push_back(sources.default_supabase_url + std::string(storage_manifest_path));
  std::string base = without_trailing(trim(config.backend_url), "/");
  if (!base.empty()) {
    static constexpr std::string_view plain[] = {"/api/v1/update/latest.json", "/api/update/latest.json",
                                                 "/api/agent/version", "/v1/update/latest.json"};
    static constexpr std::string_view under_api[] = {"/v1/update/latest.json", "/update/latest.json", "/agent/version"};
    // A base that already ends in "/api" gets paths without that prefix, so "host/api" does not
    // turn into "host/api/api/v1/update/latest.json".
    if (base.ends_with("/api")) {
      for (auto path : under_api) out.push_back(base + std::string(path));
    } else {
      for (auto path : plain) out.push_back(base + std::string(path));
    }
  }
  out.push_back(sources.default_backend_url + "/v1/update/latest.json");
  if (sources.keep_loopback_urls)
    out.insert(out.end(), sources.loopback_manifest_urls.begin(), sources.loopback_manifest_urls.end());
  return out;
}

std::vector<std::filesystem::path> local_manifest_files(const std::filesystem::path& working_dir,
                                                        const std::optional<std::filesystem::path>& executable) {
  std::vector<std::filesystem::path> out;
  for (const char* relative : {"downloads/latest.json", "backend/downloads/latest.json", "../backend/downloads/latest.json",
                               "../../backend/downloads/latest.json", "../../../backend/downloads/latest.json", "latest.json"})
    out.push_back(working_dir / relative);
  if (executable && !executable->empty()) {
    auto d = executable->parent_path();
    out.push_back(d / "latest.json");
    out.push_back(d / "downloads" / "latest.json");
    if (has_parent(d)) {
      auto p = d.parent_path();
      out.push_back(p / "downloads" / "latest.json");
      out.push_back(p / "backend" / "downloads" / "latest.json");
      // The check on p stops the climb at the filesystem root, whose parent is itself.
      if (has_parent(p)) out.push_back(p.parent_path() / "backend" / "downloads" / "latest.json");
    }
  }
  return out;
}

// Does not stop at the first valid manifest: an address may still serve an older release, so all
// of them are asked and the highest version wins. An address that fails, answers with an error
// status or lacks a valid signature is passed over.
std::optional<UpdateManifest> find_update_manifest(const HttpClient& client, const UpdaterOptions& options) {
  Config config = read_config(options.storage);
  std::optional<UpdateManifest> held;
  for (const auto& address : manifest_addresses(config, options.sources)) {
    HttpRequest request;
    request.url = address;
    request.timeout = options.timings.manifest_request;
    auto response = client.send(request);
    if (!response || !response->ok()) continue;
    auto manifest = parse_update_manifest(response->body);
    if (!manifest || manifest->version.empty()) continue;
    // The signature decides, not the address: any server that answers here may be a stranger's.
    HttpRequest signature_request;
    signature_request.url = signature_address(address);
    signature_request.timeout = options.timings.manifest_request;
    auto signature = client.send(signature_request);
    if (!signature || !signature->ok() ||
        !manifest_signature_valid(response->body, signature->body, options.sources.manifest_keys)) {
      spdlog::warn("Manifiesto de actualización sin firma válida en {}", address);
      continue;
    }
    spdlog::info("Manifiesto obtenido de {}: v{}", address, manifest->version);
    // The comparison is strict, so a tie keeps the earlier answer. With 1.4.0 held, 1.5.0 replaces
    // it, and a second 1.5.0 changes nothing.
    if (!held || is_newer_version(held->version, manifest->version)) held = std::move(manifest);
  }
  if (held || !options.sources.allow_local_files) return held;
  auto executable = options.storage.paths.executable;
  // Unlike the addresses, the local files are not compared with each other: the first one that is
  // valid is returned.
  for (const auto& path : local_manifest_files(working_dir_of(options), executable)) {
    if (auto manifest = read_local_manifest(path, options.sources.manifest_keys)) {
      spdlog::info("Manifiesto local encontrado en {}", path_text(path));
      return manifest;
    }
  }
  return std::nullopt;
}

bool is_newer_version(std::string_view current, std::string_view candidate) {
  auto a = version_numbers(current);
  auto b = version_numbers(candidate);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    uint32_t x = i < a.size() ? a[i] : 0;
    uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return y > x;
  }
  return false;
}

// Judges by signs, in order: "portable" in the file name settles it at once, then an uninstaller
// in the same folder or a known install folder in the path means installed. With no sign at all
// the copy counts as portable.
bool is_portable_install(const std::filesystem::path& executable) {
  if (to_lower_unicode(path_text(executable.filename())).find("portable") != std::string::npos) return true;
  if (has_parent(executable)) {
    std::error_code ec;
    for (const char* name : {"Uninstall TeKura.exe", "Uninstall Tekura.exe", "Uninstall Tekura Printer.exe", "uninstall.exe",
                             "unins000.exe"})
      if (std::filesystem::exists(executable.parent_path() / name, ec)) return false;
  }
  // The install folders are written with Windows separators; a path in the other form matches too.
  std::string whole = to_lower_unicode(path_text(executable));
  std::replace(whole.begin(), whole.end(), '/', '\\');
  for (std::string_view marker : {"program files", "appdata\\local\\tekura", "appdata\\local\\programs\\tekura"})
    if (whole.find(marker) != std::string::npos) return false;
  return true;
}

std::string choose_download_url(const UpdateManifest& manifest, const std::filesystem::path& executable,
                                UpdateSystem system) {
  return choose_update_file(manifest, system, is_portable_install(executable)).url;
}

// Absent notes become empty and an absent mandatory becomes false. A blank address or digest is
// passed on as it is; it is the download code that refuses it.
UpdateInfo update_info_from(const UpdateManifest& manifest, const std::filesystem::path& executable, UpdateSystem system) {
  UpdateFile file = choose_update_file(manifest, system, is_portable_install(executable));
  UpdateInfo info;
  info.latest = manifest.version;
  info.url = file.url;
  info.sha256 = file.sha256;
  info.notes = manifest.notes.value_or("");
  info.mandatory = manifest.mandatory.value_or(false);
  return info;
}

std::filesystem::path executable_or_empty(const UpdaterOptions& options) {
  return options.storage.paths.executable.value_or(std::filesystem::path());
}

// The configured folder wins; when the current directory cannot be read, "." keeps the relative
// paths usable.
std::filesystem::path working_dir_of(const UpdaterOptions& options) {
  if (!options.working_dir.empty()) return options.working_dir;
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : here;
}

}  // namespace tekura
