// Outside JSON text through the strict reader and every typed reader behind it: backend job and
// claim answers, update manifests and the settings file. None may crash or throw, and what one
// accepts must survive the way the program writes it back.
#include "api/print_queue.hpp"
#include "common/json_strict.hpp"
#include "config/config.hpp"
#include "fuzz_check.hpp"
#include "updater/manifest.hpp"

using namespace tekura;

namespace {

void check_job(const PrintJob& job) {
  // The key names a report URL and the label is printed on every ticket: neither may be empty.
  if (auto key = job_key(job)) fuzz::require(!key->empty(), "a job key is never empty");
  fuzz::require(!order_label(job).empty(), "an order label is never empty");
}

void check_listed(const ListedJob& listed) {
  if (const auto* job = std::get_if<PrintJob>(&listed)) return check_job(*job);
  const auto& bad = std::get<UnreadableJob>(listed);
  check_job(bad.known);
  fuzz::require(!bad.reason.empty(), "an unreadable job says why");
}

void check_jobs(const std::optional<std::vector<ListedJob>>& jobs) {
  if (!jobs) return;
  for (const auto& listed : *jobs) check_listed(listed);
}

// The settings file is written by serialize_config and read back by config_from_json: whatever was
// accepted once must read back the same, or the next start would fall back to defaults.
void check_config(const json& value) {
  auto config = config_from_json(value);
  if (!config) return;
  auto text = serialize_config(*config);
  auto reread = parse_json_strict(text);
  fuzz::require(reread.has_value(), "a written settings file is JSON");
  auto again = config_from_json(*reread);
  fuzz::require(again.has_value(), "a written settings file reads back");
  Config expected = *config;
  expected.password.reset();  // the legacy secrets are read once and never written
  expected.supabase_anon_key.reset();
  fuzz::require(*again == expected, "a written settings file reads back unchanged");

  Config applied;
  if (auto args = save_args_from_json(value)) apply_save_args(applied, *args);
}

void check_manifest(std::string_view text) {
  auto manifest = parse_update_manifest(text);
  if (!manifest) return;
  for (std::string_view other : {"1.2.6", "v2", "", "1.2.6-beta.1"}) {
    bool newer = is_newer_version(other, manifest->version);
    bool older = is_newer_version(manifest->version, other);
    fuzz::require(!(newer && older), "of two versions at most one is newer");
  }
  fuzz::require(!is_newer_version(manifest->version, manifest->version), "a version is not newer than itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::as_text(data, size);
  auto value = parse_json_strict(text);
  if (value) {
    // What the reader accepted is written back by the program (settings, events): it must dump
    // without throwing and read back as the same value.
    auto dumped = value->dump();
    auto reread = parse_json_strict(dumped);
    fuzz::require(reread.has_value() && *reread == *value, "a parsed value survives dump and parse");

    if (auto job = print_job_from_json(*value)) check_job(*job);
    check_config(*value);
    std::string what;
    if (auto read = printer_mapping_from_json(*value, &what))
      fuzz::require(what.empty(), "an accepted mapping names no bad key");
  }
  check_listed(parse_listed_job(text));
  check_jobs(parse_claim_response(text));
  check_jobs(parse_job_array(text));
  check_manifest(text);
  return 0;
}
