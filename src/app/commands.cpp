#include "app/commands.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "app/commands_config.hpp"
#include "config/config.hpp"

namespace tekura {

CommandResult check_admin_pin(std::string_view typed, std::string_view pin) {
  // A build without a PIN has no way in; saying so spares the user guessing at a PIN that does not exist.
  if (pin.empty()) return std::unexpected("Ajustes de red bloqueados en esta instalación (no tiene PIN de administrador)");
  return json(typed.size() == pin.size() && CRYPTO_memcmp(typed.data(), pin.data(), pin.size()) == 0);
}

namespace {

CommandResult post(CommandContext& context, AgentCommand command) {
  if (auto sent = send_command(*context.channels, command); !sent) return std::unexpected(sent.error().message);
  return json(nullptr);
}

CommandResult verify_admin_pin(CommandContext&, const json& args) {
  // The PIN stays in the program: the page only learns whether the typed text matches.
  return check_admin_pin(args.at("pin").get<std::string>(), build::admin_pin);
}

std::vector<CommandSpec> make_table() {
  std::vector<CommandSpec> table = {
      {"load_config", RunsOn::Main, {}, [](CommandContext& c, const json&) -> CommandResult { return load_config_command(c); }},
      {"save_config", RunsOn::Main, {{"args", ArgType::SaveConfigArgs}}, save_config_command},
      {"start_agent", RunsOn::Main, {}, [](CommandContext& c, const json&) { return post(c, AgentCommand::Start); }},
      {"stop_agent", RunsOn::Main, {}, [](CommandContext& c, const json&) { return post(c, AgentCommand::Stop); }},
      {"test_print", RunsOn::Main, {}, [](CommandContext& c, const json&) { return post(c, AgentCommand::TestPrint); }},
      {"apply_update", RunsOn::Main, {}, [](CommandContext& c, const json&) { return post(c, AgentCommand::ApplyUpdate); }},
      {"dismiss_update", RunsOn::Main, {}, [](CommandContext& c, const json&) { return post(c, AgentCommand::DismissUpdate); }},
      {"app_version", RunsOn::Main, {}, [](CommandContext&, const json&) -> CommandResult { return json(build::app_version); }},
      {"verify_admin_pin", RunsOn::Main, {{"pin", ArgType::Text}}, verify_admin_pin},
  };
  append_subsystem_commands(table);
  append_update_commands(table);
  return table;
}

std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::Text: return "un texto";
    case ArgType::Boolean: return "un booleano";
    case ArgType::SaveConfigArgs: return "un objeto de configuración";
  }
  return "";
}

}  // namespace

std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& entry : command_table())
    if (entry.name == name) return &entry;
  return nullptr;
}

std::expected<void, std::string> bind_arguments(const CommandSpec& entry, const json& args) {
  if (!args.is_object()) return std::unexpected(fmt::format("comando {}: los argumentos deben ser un objeto JSON", entry.name));
  for (const auto& arg : entry.args) {
    auto it = args.find(std::string(arg.name));
    bool ok = it != args.end();
    std::string detail;
    if (ok) {
      switch (arg.type) {
        case ArgType::Text: ok = it->is_string(); break;
        case ArgType::Boolean: ok = it->is_boolean(); break;
        case ArgType::SaveConfigArgs: {
          std::string what;
          ok = save_args_from_json(*it, &what).has_value();
          if (!ok && !what.empty()) detail = fmt::format(" (campo `{}`)", what);
          break;
        }
      }
    }
    if (!ok)
      return std::unexpected(fmt::format("comando {}: falta el argumento `{}` o no es {}{}", entry.name, arg.name,
                                         type_name(arg.type), detail));
  }
  return {};
}

CommandResult run_command(const CommandSpec& entry, CommandContext& context, const json& args) {
  if (auto bound = bind_arguments(entry, args); !bound) return std::unexpected(bound.error());
  try {
    return entry.handler(context, args);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("comando {}: error interno: {}", entry.name, e.what()));
  }
}

}  // namespace tekura
