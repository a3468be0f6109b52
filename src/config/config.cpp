/*
 * Turns the settings file into a Config and back, and merges a save request into one. Small typed
 * readers each report success as a bool, and the record parsers chain them, so one bad field
 * rejects the whole record. Reading is also where old files are migrated: read_config moves legacy
 * secrets to the credential store, fills blank fields and writes the file again, so even a plain
 * read changes the disk. apply_save_args works on memory only and leaves the writing to its
 * caller.
 */
#include "config/config.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "common/files.hpp"
#include "platform/crypto.hpp"
#include "platform/durable_file.hpp"
#include "platform/system.hpp"
#include "common/text.hpp"
#include "config/credentials.hpp"

namespace tekura {
namespace {

// Reads and writes of the file are serialised process-wide, so a read that overlaps a write never
// takes a half-written file for a broken one and writes defaults over the user's settings.
std::recursive_mutex& config_file_mutex() {
  // Recursive because read_config calls write_config while holding it; a plain mutex would
  // deadlock there.
  static std::recursive_mutex mutex;
  return mutex;
}

// Field readers: a missing optional key keeps the default; present with the wrong type fails.
bool read_text(const json& obj, const char* key, std::string& out, bool required) {
  auto it = obj.find(key);
  if (it == obj.end()) return !required;
  // A null counts as the wrong type here, unlike in read_optional_text.
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_bool(const json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// A missing key fails here, though this reader takes no `required` flag. Negative numbers and
// fractions are refused, and so is 30.0, which the parser stores as floating point.
bool read_u64(const json& obj, const char* key, uint64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  if (it->is_number_unsigned()) {
    out = it->get<uint64_t>();
    return true;
  }
  // The parser stores non-negative integers as unsigned; this branch takes values built in code
  // from a signed integer.
  if (it->is_number_integer() && it->get<int64_t>() >= 0) {
    out = static_cast<uint64_t>(it->get<int64_t>());
    return true;
  }
  return false;
}

// Absent and null both clear `out`. config_to_json writes null for an unset empresa_id, so reading
// the file back depends on this.
bool read_optional_text(const json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    out.reset();
    return true;
  }
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The file's list replaces the old one. A bad item leaves `out` partly filled, so the caller must
// drop the whole record on false, as the parsers below do.
bool read_text_list(const json& obj, const char* key, std::vector<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_array()) return false;
  out.clear();
  for (const auto& item : *it) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

bool read_printers(const json& obj, const char* key, std::vector<PrinterMapping>& out, std::string* what) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_array()) return false;
  out.clear();
  for (const auto& item : *it) {
    // `what` goes down to the mapping parser so that the inner key is recorded before the caller
    // adds its own.
    auto mapping = printer_mapping_from_json(item, what);
    if (!mapping) return false;
    out.push_back(std::move(*mapping));
  }
  return true;
}

// The first key recorded wins: when a mapping lacks "role", the later "printers" from
// save_args_from_json changes nothing. The string must therefore be empty when it is passed in.
void set_what(std::string* what, const char* key) {
  if (what && what->empty()) *what = key;
}

// Flags a file whose source contained the retired hosted project.
bool names_retired_project(const std::string& url) {
  // An empty reference would be found in every URL, so it is ruled out first.
  return !build::retired_project_ref.empty() && url.find(build::retired_project_ref) != std::string::npos;
}

}  // namespace

std::optional<PrinterMapping> printer_mapping_from_json(const json& value, std::string* what) {
  if (!value.is_object()) {
    set_what(what, "printers");
    return std::nullopt;
  }
  PrinterMapping m;
  struct TextField {
    const char* key;
    std::string* out;
  };
  // Only presence and type are checked; an empty string passes.
  for (auto [key, out] : {TextField{"id", &m.id}, TextField{"name", &m.name}, TextField{"role", &m.role},
                          TextField{"printer_name", &m.printer_name}}) {
    if (!read_text(value, key, *out, true)) {
      set_what(what, key);
      return std::nullopt;
    }
  }
  // The comma expression records the key, then yields nullopt as the return value.
  if (!read_text(value, "paper_width", m.paper_width, false)) return set_what(what, "paper_width"), std::nullopt;
  if (!read_bool(value, "buzzer_enabled", m.buzzer_enabled)) return set_what(what, "buzzer_enabled"), std::nullopt;
  if (!read_bool(value, "is_enabled", m.is_enabled)) return set_what(what, "is_enabled"), std::nullopt;
  if (!read_bool(value, "ignore_status", m.ignore_status)) return set_what(what, "ignore_status"), std::nullopt;
  return m;
}

json printer_mapping_to_json(const PrinterMapping& m) {
  json out = json::object();
  out["id"] = m.id;
  out["name"] = m.name;
  out["role"] = m.role;
  out["printer_name"] = m.printer_name;
  out["paper_width"] = m.paper_width;
  out["buzzer_enabled"] = m.buzzer_enabled;
  out["is_enabled"] = m.is_enabled;
  // Written only when on: files and pages that never heard of it stay as they were.
  if (m.ignore_status) out["ignore_status"] = true;
  return out;
}

std::optional<Config> config_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  Config c;
  // The chain stops at the first failure. A file without backend_url, intervalo, email,
  // printer_name or supabase_url fails here, and read_config then treats it as broken.
  bool ok = read_text(value, "backend_url", c.backend_url, true) && read_u64(value, "intervalo", c.intervalo) &&
            read_text(value, "email", c.email, true) && read_text(value, "printer_name", c.printer_name, true) &&
            read_text(value, "paper_width", c.paper_width, false) &&
            read_bool(value, "buzzer_enabled", c.buzzer_enabled) && read_text(value, "agent_id", c.agent_id, false) &&
            read_text_list(value, "agent_roles", c.agent_roles) && read_printers(value, "printers", c.printers, nullptr) &&
            read_optional_text(value, "empresa_id", c.empresa_id) &&
            read_text(value, "supabase_url", c.supabase_url, true) &&
            read_bool(value, "notifications", c.notifications) &&
            read_optional_text(value, "password", c.password) &&
            read_optional_text(value, "supabase_anon_key", c.supabase_anon_key);
  if (!ok) return std::nullopt;
  return c;
}

// Checks shape only; trimming and the lower limit on intervalo are left to apply_save_args. A
// value that is not an object returns nothing and leaves `what` as it was.
std::optional<SaveConfigArgs> save_args_from_json(const json& value, std::string* what) {
  if (!value.is_object()) return std::nullopt;
  SaveConfigArgs a;
  if (!read_text(value, "backend_url", a.backend_url, true)) return set_what(what, "backend_url"), std::nullopt;
  if (!read_u64(value, "intervalo", a.intervalo)) return set_what(what, "intervalo"), std::nullopt;
  if (!read_text(value, "email", a.email, true)) return set_what(what, "email"), std::nullopt;
  if (!read_text(value, "printer_name", a.printer_name, true)) return set_what(what, "printer_name"), std::nullopt;
  if (!read_text(value, "paper_width", a.paper_width, false)) return set_what(what, "paper_width"), std::nullopt;
  if (!read_bool(value, "buzzer_enabled", a.buzzer_enabled)) return set_what(what, "buzzer_enabled"), std::nullopt;
  if (!read_text_list(value, "agent_roles", a.agent_roles)) return set_what(what, "agent_roles"), std::nullopt;
  if (!read_printers(value, "printers", a.printers, what)) return set_what(what, "printers"), std::nullopt;
  if (!read_text(value, "supabase_url", a.supabase_url, true)) return set_what(what, "supabase_url"), std::nullopt;
  if (!read_optional_text(value, "password", a.password)) return set_what(what, "password"), std::nullopt;
  if (!read_optional_text(value, "supabase_key", a.supabase_key)) return set_what(what, "supabase_key"), std::nullopt;
  return a;
}

// The json type keeps insertion order, so the order of these assignments is the order of keys in
// the file.
json config_to_json(const Config& c) {
  json out = json::object();
  out["backend_url"] = c.backend_url;
  out["intervalo"] = c.intervalo;
  out["email"] = c.email;
  out["printer_name"] = c.printer_name;
  out["paper_width"] = c.paper_width;
  out["buzzer_enabled"] = c.buzzer_enabled;
  out["agent_id"] = c.agent_id;
  out["agent_roles"] = c.agent_roles;
  json printers = json::array();
  for (const auto& m : c.printers) printers.push_back(printer_mapping_to_json(m));
  out["printers"] = std::move(printers);
  out["empresa_id"] = c.empresa_id ? json(*c.empresa_id) : json(nullptr);
  out["supabase_url"] = c.supabase_url;
  // read_bool keeps the default of true when the key is absent, so leaving it out loses nothing.
  if (!c.notifications) out["notifications"] = false;
  return out;
}

std::string serialize_config(const Config& config) {
  // With the default handler, dump throws on invalid UTF-8; `replace` writes U+FFFD instead, so a
  // stray byte in a printer name cannot stop a save.
  return config_to_json(config).dump(2, ' ', false, json::error_handler_t::replace);
}

PrinterMapping single_printer_mapping(const Config& config, std::string id) {
  PrinterMapping m;
  m.id = std::move(id);
  m.name = "Impresora Principal";
  m.role = config.agent_roles.empty() ? "general" : config.agent_roles.front();
  m.printer_name = config.printer_name;
  m.paper_width = config.paper_width;
  m.buzzer_enabled = config.buzzer_enabled;
  m.is_enabled = true;
  return m;
}

Config default_config() {
  Config c;
  c.backend_url = std::string(build::default_backend_url);
  c.supabase_url = std::string(build::default_supabase_url);
  // Each call makes a new identifier, so it lasts only once the config is written, as read_config
  // does.
  c.agent_id = generate_agent_id();
  return c;
}

std::filesystem::path config_path(const Storage& storage) { return storage.paths.settings_file("tekura_config.json"); }

Result<void> write_config(const Storage& storage, const Config& config) {
  std::lock_guard lock(config_file_mutex());
  auto written = platform::write_file_atomically(config_path(storage), serialize_config(config), 0600);
  if (!written) return fail("escribiendo config.json", written.error().cause);
  return {};
}

// There is no failure result: a missing, unreadable or malformed file gives the defaults. The lock
// is held from the first look at the file to the final write, so no write_config on another thread
// can come between and be overwritten.
Config read_config(const Storage& storage) {
  std::lock_guard lock(config_file_mutex());
  auto path = config_path(storage);

  std::optional<Config> parsed;
  std::error_code ec;
  // Asked separately from reading, to tell a first run, which has nothing to keep, from a file
  // that is there but unusable.
  bool file_exists = std::filesystem::exists(path, ec);
  if (auto text = read_whole_file(path)) {
    if (auto value = parse_json_strict(*text)) parsed = config_from_json(*value);
  }
  if (!parsed && file_exists) {
    // Keep what the user had before the defaults replace it, so settings can be recovered by hand.
    auto bad = path;
    // Appends to the name itself, giving tekura_config.json.bad in the same folder; a later broken
    // file replaces an earlier one kept there.
    bad += ".bad";
    std::filesystem::rename(path, bad, ec);
  }

  // Moving the value out leaves `parsed` engaged, so the test below still tells whether the file
  // was understood.
  Config config = parsed ? std::move(*parsed) : default_config();
  if (parsed) {
    if (config.password) (void)store_password(storage, *config.password);
    if (config.supabase_anon_key) (void)store_supabase_key(storage, *config.supabase_anon_key);
  }
  // Callers get both legacy fields empty, whatever the file held.
  config.password.reset();
  config.supabase_anon_key.reset();

  if (trim(config.backend_url).empty()) config.backend_url = std::string(build::default_backend_url);
  // This comes after the file's own key was stored, so the built-in key, paired here with the
  // default URL, is the last one stored.
  if (trim(config.supabase_url).empty() || names_retired_project(config.supabase_url)) {
    config.supabase_url = std::string(build::default_supabase_url);
    (void)store_supabase_key(storage, build::builtin_supabase_key);
  }
  if (trim(config.agent_id).empty()) config.agent_id = generate_agent_id();
  // The printer_name test keeps fresh defaults from gaining a mapping to no printer. An empty list
  // beside a name reads back as one mapping.
  if (config.printers.empty() && !trim(config.printer_name).empty())
    config.printers.push_back(single_printer_mapping(config, "default-printer"));
  (void)write_config(storage, config);
  return config;
}

// Leaves agent_id, empresa_id and notifications alone, and does not use the password or key in
// `args`; storing those is up to the caller.
void apply_save_args(Config& config, const SaveConfigArgs& args) {
  config.backend_url = trimmed(args.backend_url);
  // A request for 2 becomes 5; 30 stays 30.
  config.intervalo = args.intervalo < 5 ? 5 : args.intervalo;
  config.email = trimmed(args.email);
  config.agent_roles = args.agent_roles;
  config.printers = args.printers;
  const PrinterMapping* main_printer = nullptr;
  // The first enabled mapping wins: with the first of three disabled, the single-printer fields
  // come from the second. The pointer refers into config.printers, so that list must not change
  // before it is used.
  for (const auto& m : config.printers) {
    if (m.is_enabled) {
      main_printer = &m;
      break;
    }
  }
  if (main_printer) {
    config.printer_name = main_printer->printer_name;
    config.paper_width = main_printer->paper_width;
    config.buzzer_enabled = main_printer->buzzer_enabled;
  } else {
    // Reached when the list is empty or every mapping is off; the request's own single-printer
    // fields then apply.
    config.printer_name = args.printer_name;
    config.paper_width = args.paper_width;
    config.buzzer_enabled = args.buzzer_enabled;
  }
  config.supabase_url = trimmed(args.supabase_url);
}

// Hashes the machine, user, executable path, process id and time, then shapes the first 16 bytes
// of the digest as a UUID. The time makes results differ between calls, so the value must be saved
// to stay the same.
std::string generate_agent_id() {
  std::string exe;
  // An unknown path, or one that is not UTF-8, leaves this part empty, and the rest still feeds
  // the hash.
  if (auto path = platform::executable_path(); path && is_valid_utf8(path->string())) exe = path->string();
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 counts as 0.
  auto nanos = since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  std::string joined = fmt::format("{}|{}|{}|{}|{}", platform::computer_name(), platform::user_name(), exe,
                                   platform::process_id(), nanos);
  // Hashing does not fail in practice; were it to, random bytes still make an identifier of its own.
  platform::Sha256Digest digest{};
  if (auto hashed = platform::sha256(joined)) digest = *hashed;
  else (void)platform::fill_random(digest);
  // Sets the UUID version to 4 here and the variant bits in byte 8: 0xAB becomes 0x4B, and 0xFF
  // there becomes 0xBF.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give the usual 8-4-4-4-12 grouping, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", digest[i]);
  }
  return out;
}

}  // namespace tekura
