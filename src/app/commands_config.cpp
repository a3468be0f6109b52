/*
 * Loads and saves the panel's settings, handling the config and the stored credentials separately.
 * Loading reports whether a password and a key exist, not their values; saving merges the page's
 * fields into the current config, asks AdminPin, writes the config and then stores any credentials
 * given. Both commands that write read, alter and rewrite the whole config, so they depend on the
 * command table running them on Main, one at a time.
 */
#include "app/command_handlers.hpp"

#include <fmt/format.h>

#include "app/admin_pin.hpp"
#include "config/config.hpp"
#include "config/credentials.hpp"

namespace tekura {

CommandResult load_config_command(CommandContext& context, const json&) {
  Config config = read_config(context.storage);
  auto password = read_password(context.storage);
  // A password that could not be read and an empty one both count as none.
  bool has_password = password && !password->empty();
  // The file's own form, less what the panel has no use for.
  json view = config_to_json(config);
  view.erase("agent_id");
  view.erase("empresa_id");
  view["has_password"] = has_password;
  view["has_supabase_key"] = supabase_key_present(context.storage);
  view["notifications"] = config.notifications;
  return view;
}

// The panel's switch for desktop notifications: saved at once, on its own.
CommandResult set_notifications_command(CommandContext& context, const json& args) {
  // Starts from the stored config so that the other settings survive the rewrite.
  Config config = read_config(context.storage);
  config.notifications = args.at("enabled").get<bool>();
  if (auto written = write_config(context.storage, config); !written)
    return std::unexpected(fmt::format("Error guardando JSON: {}", written.error().message));
  return json(config.notifications);
}

CommandResult save_config_command(CommandContext& context, const json& args) {
  SaveConfigArgs save = *save_args_from_json(args.at("args"));  // bound before the handler runs
  Config config = read_config(context.storage);
  // Kept because apply_save_args changes config in place and allow_save compares old with new.
  Config before = config;
  apply_save_args(config, save);
  // Before anything is written: a refused change must not half-happen (a password saved, the address not).
  if (auto allowed = context.admin_pin->allow_save(before, config); !allowed) return std::unexpected(allowed.error());
  if (auto written = write_config(context.storage, config); !written)
    return std::unexpected(fmt::format("Error guardando JSON: {}", written.error().message));

  std::string result = "Config guardada";
  // An absent or empty password leaves the stored one alone; the page was never given it to send
  // back.
  if (save.password && !save.password->empty()) {
    if (auto stored = store_password(context.storage, *save.password); !stored)
      return std::unexpected(fmt::format("Error guardando contraseña: {}", stored.error().message));
    // Read back because a successful store alone does not show that the same text can be read
    // again.
    auto back = read_password(context.storage);
    if (!back) return std::unexpected(std::string("La contraseña NO se pudo guardar ni verificar"));
    if (*back != *save.password)
      return std::unexpected(std::string("La contraseña se guardó pero la lectura devolvió un valor distinto"));
    // With ec, exists() does not throw on a file system error, which run_command would report as
    // an internal error after the password was already stored.
    std::error_code ec;
    result += std::filesystem::exists(password_file_path(context.storage), ec) ? ". Contraseña guardada de respaldo local"
                                                                               : ". Contraseña verificada en keyring";
  }
  if (save.supabase_key && !save.supabase_key->empty()) {
    if (auto stored = store_supabase_key(context.storage, *save.supabase_key); !stored)
      return std::unexpected(fmt::format("Error guardando supabase key: {}", stored.error().message));
  }
  return json(result);
}


}  // namespace tekura
