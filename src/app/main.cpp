// Process entry: logging, leftovers of a self-update, shared state, the runtime thread, the panel
// server, and the window (or the headless panel when there is no display).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/commands.hpp"
#include "app/hand_over.hpp"
#include "core/events.hpp"
#include "app/options.hpp"
#include "app/recorded_start.hpp"
#include "app/tray_driver.hpp"
#include "app/page_set.hpp"
#include "app/panel_server.hpp"
#include "app/panel_url_file.hpp"
#include "app/shells.hpp"
#include "app/startup.hpp"
#include "common/files.hpp"
#include "core/fatal.hpp"
#include "core/print_journal.hpp"
#include "core/process_paths.hpp"
#include "platform/durable_file.hpp"
#include "platform/instance_lock.hpp"
#include "platform/open_files.hpp"
#include "platform/process.hpp"
#include "platform/stop_signals.hpp"
#include "platform/tray.hpp"
#include "platform/system.hpp"
#include "platform/window.hpp"
#include "runtime/print_desk.hpp"
#include "runtime/reprint.hpp"
#include "runtime/runtime.hpp"
#include "runtime/start_rule.hpp"
#include "build_settings.hpp"
#include "updater/leftovers.hpp"
#include "updater/update_outcome.hpp"
#include "updater/updater.hpp"

using namespace tekura;

int main(int argc, char** argv) {
  platform::attach_parent_console();
  // The update swap's launcher: before anything else, as nothing else of this program may run.
  if (auto status = run_recorded_start(std::vector<std::string>(argv + 1, argv + argc))) return *status;
  ProgramOptions options = parse_program_options(std::vector<std::string>(argv + 1, argv + argc));
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }
  platform::block_stop_requests();  // before any thread starts, so every thread inherits it
  install_logging();
  for (const auto& line : options.ignored) spdlog::warn("{}", line);
  // Before any thread or socket: the panel server holds its own share of descriptors well under
  // the usual 1,024, but the raised limit leaves printers and the backend more room still.
  if (auto limit = platform::raise_open_file_limit(); !limit)
    spdlog::warn("{}", limit.error().full_text());
  else if (limit->now != limit->before)
    spdlog::debug("Límite de archivos abiertos: {} → {}", limit->before, limit->now);
  if (options.open_panel) {
    // The service's agent already serves the panel: a second agent on the same settings would print
    // every job twice, so only its window opens here.
    auto folder = platform::session_folder();
    if (auto url = folder ? running_panel_url(*folder) : std::nullopt) {
      if (!options.headless && platform::display_available()) {
        std::thread([] {
          platform::wait_for_stop_request();
          std::_Exit(0);
        }).detach();
        int status = platform::run_window(*url);
        if (status >= 0) std::_Exit(status);
      }
      std::printf("%s\n", panel_line(*url, platform::standard_output_kind(), *folder / "panel-url").c_str());
      return 0;
    }
    spdlog::info("Ningún agente de este usuario está en marcha: se inicia uno");
  }
  Paths paths = paths_for_process();
  // First, so a swap that has to end this program again can still learn which process it is.
  auto swapped_start = begin_swapped_start(paths);
  // One agent per settings folder: two would each print every job. A copy already running there
  // keeps the job; this start only shows its panel.
  auto instance_lock = platform::take_instance_lock(instance_lock_file(paths));
  switch (instance_lock.outcome) {
    case platform::LockOutcome::taken:
      break;
    case platform::LockOutcome::held_by_our_copy:
      return hand_over_to_running_copy(paths, options);
    case platform::LockOutcome::not_ours:
      // Someone else's file in our place: starting anyway could print every order twice.
      fatal_error(instance_lock.why);
    case platform::LockOutcome::cannot_open:
      spdlog::warn("No se puede comprobar si otra copia usa ya estos ajustes ({}); se inicia igualmente",
                   instance_lock.why);
      break;
  }
  // What an earlier copy left there named a panel that is gone.
  std::error_code ignored;
  std::filesystem::remove(own_panel_url_file(paths), ignored);
  remove_update_leftovers(paths);
  auto rolled_back = take_rolled_back_update(paths);
  auto not_moved = take_not_moved_update(paths);

  auto state = std::make_shared<SharedState>();
  auto channels = std::make_shared<Channels>();
  Storage storage{paths, platform::make_system_secret_store()};

  open_print_journal(*state, *channels, paths.settings_file("tekura_journal.log"));
  if (rolled_back) {
    std::string text = fmt::format("La actualización a la versión {} no llegó a estar lista y se revirtió; sigue la versión {}",
                                   *rolled_back, build::app_version);
    spdlog::warn("{}", text);
    send_log(*channels, LogLevel::Warning, std::move(text));
  }
  if (not_moved) {
    std::string text = fmt::format(
        "La actualización a la versión {} no se instaló: el programa {} no se pudo apartar (¿protegido o en uso?); "
        "sigue la versión {}",
        *not_moved, path_text(paths.executable.value_or(std::filesystem::path())), build::app_version);
    spdlog::warn("{}", text);
    send_log(*channels, LogLevel::Warning, std::move(text));
  }

  auto commands_rx = channels->take_commands_rx();
  if (!commands_rx) fatal_error("commands_rx ya consumido");
  UpdaterOptions updater;
  updater.storage = storage;
  updater.program_args.assign(argv + 1, argv + argc);
  RuntimeServices services = with_updater(RuntimeServices{storage, {}, {}, {}, {}}, state, channels, updater);
  // One desk for the process: orders, re-prints and test tickets all print through its lanes.
  services.desk = std::make_shared<PrintDesk>(channels, desk_timings(services.timings));
  auto reprints = std::make_shared<ReprintDesk>(state, channels, storage, services.desk);
  try {
    std::thread runtime([state, channels, rx = std::move(*commands_rx), services]() mutable {
      platform::set_thread_name("tekura-runtime");
      run_runtime_thread(state, channels, std::move(rx), services);
    });
    runtime.detach();
  } catch (const std::system_error&) {
    fatal_error("spawn runtime thread");
  }

  PanelServer* server_ptr = nullptr;
  auto emit = [&server_ptr](const WindowEvent& event) {
    if (server_ptr) server_ptr->broadcast(event);
  };
  CommandContext context{state, channels, storage, {}, emit};
  context.reprints = reprints;
  context.desk = services.desk;
  std::shared_ptr<PanelLedger> ledger = context.ledger;
  PanelServer server(std::move(context), embedded_page_set(), make_panel_token());
  server_ptr = &server;
  auto port = server.start(options.port);
  if (!port) fatal_error("No se pudo iniciar la aplicación: " + port.error().full_text());

  // For a second start on these settings, which hands over to this copy; and where the panel line
  // points to when there is no session folder.
  std::optional<std::filesystem::path> url_beside_settings = own_panel_url_file(paths);
  if (auto kept = platform::write_file_atomically(*url_beside_settings, server.panel_url() + "\n", 0600); !kept) {
    spdlog::warn("La dirección del panel no se guarda junto a los ajustes: {}", kept.error().full_text());
    url_beside_settings.reset();
  }
  if (url_beside_settings) server.set_url_file(path_text(*url_beside_settings));

  // The icon in the notification area, for a start with a desktop: it shows what the pages are told.
  std::shared_ptr<TrayDriver> tray;
  if (!options.no_tray) {
    platform::TrayActions actions;
    // A second start on these settings hands over to this copy: it opens the window (or a browser)
    // on this panel, as the menu entry or a shortcut would.
    actions.open_panel = [exe = paths.executable] {
      if (!exe) return;
      if (auto started = platform::start_detached(*exe, {}); !started)
        spdlog::warn("No se pudo abrir el panel desde el icono: {}", started.error().full_text());
    };
    actions.start = [channels] { (void)send_command(*channels, AgentCommand::Start); };
    actions.stop = [channels] { (void)send_command(*channels, AgentCommand::Stop); };
    actions.quit = [] { platform::request_stop(); };
    if (auto icon = platform::start_tray(std::move(actions)))
      tray = std::make_shared<TrayDriver>(std::move(icon), ledger, state, storage);
  }
  std::thread forwarder([events = channels->take_events_rx(), &server, tray]() mutable {
    platform::set_thread_name("tekura-events");
    run_event_forwarder(std::move(events), [&server, &tray](const WindowEvent& event) {
      server.broadcast(event);
      if (tray) tray->changed();
    });
  });
  forwarder.detach();

  // A program the update swapped in is ready once its panel is served and the agent runs again if
  // it ran before; until then the swap script may still put the old program back.
  if (swapped_start) {
    std::thread([start = *swapped_start, state, channels] {
      if (start.agent_was_running) {
        (void)send_command(*channels, AgentCommand::Start);
        for (int i = 0; i < 600 && !state->running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!start.agent_was_running || state->running) mark_swapped_start_ready(start);
    }).detach();
  } else {
    // Off the main thread: the credential store may take its time to answer, the window need not.
    std::thread([storage, channels] {
      if (!starts_printing_on_its_own(read_start_facts(storage))) return;
      send_log(*channels, LogLevel::Info, "El agente se inicia solo: estaba en marcha cuando el programa se cerró");
      (void)send_command(*channels, AgentCommand::Start);
    }).detach();
  }

  if (!options.headless && platform::display_available()) {
    std::thread([] {
      platform::wait_for_stop_request();
      std::_Exit(0);
    }).detach();
    spdlog::info("Panel en {}", "http://127.0.0.1:" + std::to_string(*port));
    int status = platform::run_window(server.panel_url());
    if (status == -1) fatal_error("No se pudo iniciar la aplicación: no se pudo abrir la ventana");
    // Closing the window ends the process; nothing waits for the agent.
    if (status >= 0) std::_Exit(status);
    // Without the window module the panel is still served, as when there is no display.
  }
  int status = run_headless_shell(server, url_beside_settings);
  std::_Exit(status);
}
