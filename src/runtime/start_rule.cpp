#include "runtime/start_rule.hpp"

#include <algorithm>

#include "common/files.hpp"
#include "common/json_strict.hpp"
#include "config/config.hpp"
#include "config/credentials.hpp"
#include "platform/durable_file.hpp"

namespace tekura {

bool starts_printing_on_its_own(const StartFacts& facts) {
  return facts.credentials_saved && facts.printer_saved && facts.was_running;
}

StartFacts read_start_facts(const Storage& storage) {
  Config config = read_config(storage);
  StartFacts facts;
  facts.was_running = agent_was_running(storage);
  // The credential store is asked only when its answer can matter: a locked keyring may ask the
  // user to unlock it, which a shop that never started the agent should not see at every sign-in.
  facts.printer_saved =
      !config.printer_name.empty() || std::ranges::any_of(config.printers, [](const PrinterMapping& p) {
        return p.is_enabled && !p.printer_name.empty();
      });
  facts.credentials_saved = facts.was_running && facts.printer_saved && !config.email.empty() && read_password(storage);
  return facts;
}

std::filesystem::path agent_state_file(const Storage& storage) {
  return storage.paths.settings_file("tekura_agent_state.json");
}

bool agent_was_running(const Storage& storage) {
  auto text = read_whole_file(agent_state_file(storage));
  if (!text) return false;
  auto state = parse_json_strict(*text);
  if (!state || !state->is_object()) return false;
  auto found = state->find("agent_running");
  return found != state->end() && found->is_boolean() && found->get<bool>();
}

Result<void> remember_agent_running(const Storage& storage, bool running) {
  json state = json::object();
  state["agent_running"] = running;
  auto file = agent_state_file(storage);
  if (auto written = platform::write_file_atomically(file, state.dump() + "\n", 0600); !written)
    return fail("no se pudo guardar si el agente está en marcha en " + path_text(file), written.error().full_text());
  return {};
}

}  // namespace tekura
