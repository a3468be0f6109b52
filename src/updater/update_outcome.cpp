/*
 * Keeps the outcome of a program swap in small JSON files, so that it survives the change from one
 * process to another. The attempt and both notes have the same form and go through one reader. The
 * two take functions consume their note, while a rolled-back version also enters the rejected
 * list. That list is read from disk at each question, with no copy in memory.
 */
#include "updater/update_outcome.hpp"

#include <spdlog/spdlog.h>

#include <string>
#include <system_error>

#include "common/files.hpp"
#include "common/json_strict.hpp"
#include "platform/durable_file.hpp"
#include "platform/system.hpp"
#include "updater/apply.hpp"
#include "updater/manifest.hpp"

namespace tekura {
namespace {

// Two versions count as the same when neither is newer than the other, so different spellings can
// match.
bool same_version(std::string_view a, std::string_view b) {
  return !is_newer_version(a, b) && !is_newer_version(b, a);
}

std::vector<std::string> read_rejected(const Paths& paths) {
  std::vector<std::string> out;
  auto text = read_whole_file(rejected_versions_file(paths));
  if (!text) return out;
  auto parsed = parse_json_strict(*text);
  // The object test must come first, because indexing another kind of value by key throws. A
  // missing key gives null, which fails the array test, so a missing or malformed file simply
  // means that nothing is rejected.
  if (!parsed || !parsed->is_object() || !(*parsed)["versions"].is_array()) return out;
  for (const auto& v : (*parsed)["versions"])
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

std::filesystem::path update_attempt_file(const Paths& paths) {
  return paths.settings_file("tekura_update_attempt.json");
}
std::filesystem::path update_rolled_back_file(const Paths& paths) {
  return paths.settings_file("tekura_update_rolled_back.json");
}
std::filesystem::path update_not_moved_file(const Paths& paths) {
  return paths.settings_file("tekura_update_not_moved.json");
}

std::filesystem::path rejected_versions_file(const Paths& paths) {
  return paths.settings_file("tekura_update_rejected.json");
}

Result<void> write_update_attempt(const Paths& paths, const UpdateAttempt& attempt) {
  json record = {{"version", attempt.version}, {"agent_running", attempt.agent_running}};
  return platform::write_file_atomically(update_attempt_file(paths), record.dump(), 0600);
}

std::optional<UpdateAttempt> read_update_attempt(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) return std::nullopt;
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object() || !(*parsed)["version"].is_string()) return std::nullopt;
  UpdateAttempt attempt;
  attempt.version = (*parsed)["version"].get<std::string>();
  // Only the version is required: a record of {"version":"1.4"} reads as an agent that was not
  // running.
  attempt.agent_running = parsed->value("agent_running", false);
  return attempt;
}

// Returns nothing when there is no note, and an empty string when a note exists but gives no
// readable version; such a note is removed without rejecting anything.
std::optional<std::string> take_rolled_back_update(const Paths& paths) {
  auto note = update_rolled_back_file(paths);
  std::error_code ec;
  if (!std::filesystem::exists(note, ec)) return std::nullopt;
  auto attempt = read_update_attempt(note);
  std::string version = attempt ? attempt->version : std::string();
  // The list is written before the note is removed, so an interruption between the two loses
  // nothing. The next call finds the version already listed and adds no duplicate: with "1.2"
  // listed, a note for "1.3" gives "1.2" and "1.3", however often it is repeated.
  if (!version.empty() && !is_rejected_version(paths, version)) {
    json record = {{"versions", read_rejected(paths)}};
    record["versions"].push_back(version);
    // If this cannot be written the note stays, and the next start tries again.
    if (!platform::write_file_atomically(rejected_versions_file(paths), record.dump(), 0600)) return version;
  }
  std::filesystem::remove(note, ec);
  return version;
}

std::optional<std::string> take_not_moved_update(const Paths& paths) {
  auto note = update_not_moved_file(paths);
  std::error_code ec;
  if (!std::filesystem::exists(note, ec)) return std::nullopt;
  auto attempt = read_update_attempt(note);
  // Removed even when it could not be read, so a damaged note is not reported at every start. The
  // rejected list is left alone, and the version can be offered again.
  std::filesystem::remove(note, ec);
  return attempt ? attempt->version : std::string();
}

std::optional<SwappedStart> begin_swapped_start(const Paths& paths) {
  auto named = platform::environment_variable(ready_file_variable);
  if (!named) return std::nullopt;
  platform::set_environment_variable(ready_file_variable, "");
  SwappedStart start{utf8_path(*named), false};
  auto pid_file = start.ready_file;
  // `+=` extends the file name, where `/=` would add a folder: "ready" becomes "ready.pid" in the
  // same place.
  pid_file += ".pid";
  // With its line end: wine's "set /p" drops the last character of a line that has none.
  (void)platform::write_file_atomically(pid_file, std::to_string(platform::process_id()) + "\r\n", 0600);
  // The attempt is only read here, not removed. When it is missing or unreadable, the agent counts
  // as not running.
  if (auto attempt = read_update_attempt(update_attempt_file(paths))) start.agent_was_running = attempt->agent_running;
  return start;
}

void mark_swapped_start_ready(const SwappedStart& start) {
  // A failure is only logged and this program carries on, but without the ready file the swap
  // script cannot tell that it started.
  if (auto made = platform::write_file_atomically(start.ready_file, "ready", 0600); !made)
    spdlog::warn("Actualización: no se pudo avisar de que el programa está listo: {}", made.error().full_text());
}

bool is_rejected_version(const Paths& paths, std::string_view version) {
  // Compares by version and not by text, so a differently written entry still rejects the same
  // release.
  for (const auto& rejected : read_rejected(paths))
    if (same_version(rejected, version)) return true;
  return false;
}

}  // namespace tekura
