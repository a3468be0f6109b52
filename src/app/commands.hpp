// The command table: every command the control panel may invoke, with its argument binding, the
// thread it runs on and its handler. The panel server, the window shell and the tests share it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.hpp"
#include "core/events.hpp"
#include "core/panel_view.hpp"
#include "core/state.hpp"
#include "common/json_strict.hpp"
#include "config/storage.hpp"

namespace tekura {

class AdminPin;
class ReprintDesk;
class PrintDesk;
// The installation's administrator PIN with the program's default limits. (A process without the
// memory for it cannot go on anyway; noexcept also spares every context its unwinding path.)
std::shared_ptr<AdminPin> make_admin_pin() noexcept;

// A ledger with the program's default limits (noexcept for the same reason as make_admin_pin).
std::shared_ptr<PanelLedger> make_panel_ledger() noexcept;

// What a command may reach. Hooks into subsystems are plain functions so tests can point them at
// loopback services.
struct CommandContext {
  std::shared_ptr<SharedState> state;
  std::shared_ptr<Channels> channels;
  Storage storage;
  ClientOptions client_options;
  // Emits a window event straight to the pages (used by the download command's progress).
  std::function<void(const WindowEvent&)> emit;
  // Numbers the events the pages get and keeps what they add up to, for a page that opens late.
  std::shared_ptr<PanelLedger> ledger = make_panel_ledger();
  // One for the process: its tries and its unlock hold for every page that has the token.
  std::shared_ptr<AdminPin> admin_pin = make_admin_pin();
  // Where re-prints go: the runtime's desk (runtime/reprint.hpp). Absent: every ticket counts as gone.
  std::shared_ptr<ReprintDesk> reprints = nullptr;
  // Where test tickets print: the lane of their printer on the runtime's desk. Absent: none.
  std::shared_ptr<PrintDesk> desk = nullptr;
};

enum class RunsOn {
  Main,      // one at a time, in the order received
  Executor,  // concurrently with everything else
};

enum class ArgType { Text, Boolean, SaveConfigArgs };

struct ArgSpec {
  std::string_view name;
  ArgType type;
};

using CommandResult = std::expected<json, std::string>;
using CommandHandler = std::function<CommandResult(CommandContext&, const json& args)>;

struct CommandSpec {
  std::string_view name;
  RunsOn runs_on;
  std::vector<ArgSpec> args;
  CommandHandler handler;
};

std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Checks that `args` is an object carrying every declared argument with its JSON type; the error
// names the argument so the page's developer can fix the call.
std::expected<void, std::string> bind_arguments(const CommandSpec& entry, const json& args);

// The administrator PIN check: true or false for a typed text, an error when the build has no PIN.
CommandResult check_admin_pin(std::string_view typed, std::string_view pin);

// Binds and runs one command on the calling thread.
CommandResult run_command(const CommandSpec& entry, CommandContext& context, const json& args);

}  // namespace tekura
