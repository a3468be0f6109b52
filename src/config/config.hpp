// The settings file beside the executable: its records, defaults, migrations and safe writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json_strict.hpp"
#include "config/storage.hpp"

namespace tekura {

struct PrinterMapping {
  std::string id;
  std::string name;
  std::string role;
  std::string printer_name;
  std::string paper_width = "80mm";
  bool buzzer_enabled = false;
  bool is_enabled = true;
  // Its status answers are wrong (a clone that always reports paper end): printed to as a printer
  // that answers none.
  bool ignore_status = false;

  bool operator==(const PrinterMapping&) const = default;
};

struct Config {
  std::string backend_url;
  uint64_t intervalo = 30;
  std::string email;
  std::string printer_name;
  std::string paper_width = "80mm";
  bool buzzer_enabled = false;
  std::string agent_id;
  std::vector<std::string> agent_roles;
  std::vector<PrinterMapping> printers;
  std::optional<std::string> empresa_id;
  std::string supabase_url;
  // Desktop notifications when an order or a printer needs someone; kept in the file only when off.
  bool notifications = true;
  std::optional<std::string> password;           // legacy, read only
  std::optional<std::string> supabase_anon_key;  // legacy, read only

  bool operator==(const Config&) const = default;
};

struct SaveConfigArgs {
  std::string backend_url;
  uint64_t intervalo = 0;
  std::string email;
  std::string printer_name;
  std::string paper_width = "80mm";
  bool buzzer_enabled = false;
  std::vector<std::string> agent_roles;
  std::vector<PrinterMapping> printers;
  std::string supabase_url;
  std::optional<std::string> password;
  std::optional<std::string> supabase_key;
};

// Typed readers that refuse a missing required key or a value of the wrong type; `what` names the
// offending key for the caller's error text.
std::optional<PrinterMapping> printer_mapping_from_json(const json& value, std::string* what = nullptr);
std::optional<Config> config_from_json(const json& value);
std::optional<SaveConfigArgs> save_args_from_json(const json& value, std::string* what = nullptr);
json printer_mapping_to_json(const PrinterMapping& mapping);
// The file's form: eleven keys in their fixed order, never the legacy secrets.
json config_to_json(const Config& config);
std::string serialize_config(const Config& config);

// The one mapping an old single-printer file stands for (role: the first old role, else "general").
PrinterMapping single_printer_mapping(const Config& config, std::string id);

Config default_config();
std::filesystem::path config_path(const Storage& storage);
Config read_config(const Storage& storage);
Result<void> write_config(const Storage& storage, const Config& config);
void apply_save_args(Config& config, const SaveConfigArgs& args);
std::string generate_agent_id();

}  // namespace tekura
