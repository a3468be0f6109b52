/*
 * Lets a second start on the same settings end by showing the panel of the copy that already runs.
 * It polls the address file that copy writes, then tries a window and falls back to printing the
 * panel line. The two path functions give both copies the same lock and address files, so their
 * names must stay equal between them.
 */
#include "app/hand_over.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/panel_url_file.hpp"
#include "common/files.hpp"
#include "platform/stop_signals.hpp"
#include "platform/system.hpp"
#include "platform/window.hpp"

namespace tekura {

std::filesystem::path instance_lock_file(const Paths& paths) {
  return paths.settings_file("tekura_instance.lock");
}
std::filesystem::path own_panel_url_file(const Paths& paths) {
  return paths.settings_file("tekura_panel_url");
}

int hand_over_to_running_copy(const Paths& paths, const ProgramOptions& options, const HandOverLimits& limits) {
  auto file = own_panel_url_file(paths);
  std::optional<std::string> url;
  // The file is read before the clock, so even a zero wait tries once. With the defaults, 20,000
  // ms at 100 ms a step gives about 200 tries.
  for (auto until = std::chrono::steady_clock::now() + limits.wait_for_panel;
       !(url = panel_url_in_file(file)) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(limits.poll);
  auto settings = paths.settings_dir.empty() ? paths.executable_dir : paths.settings_dir;
  if (!url) {
    std::fprintf(stderr,
                 "Tekura Printer ya está en marcha con los ajustes de %s, pero su panel no responde todavía; "
                 "inténtelo de nuevo en unos segundos\n",
                 path_text(settings).c_str());
    return 1;
  }
  // Debug only: the panel line is the first line a launcher or script reads.
  spdlog::debug("Tekura Printer ya está en marcha con estos ajustes: se muestra su panel");
  if (!options.headless && platform::display_available()) {
    // run_window holds this thread while the window is open, so a stop request needs its own
    // thread to end the process.
    std::thread([] {
      platform::wait_for_stop_request();
      std::_Exit(0);
    }).detach();
    int status = platform::run_window(*url, {.use = platform::WindowUse::HandOver});
    // A negative status means no window was shown, so the panel line is printed instead.
    if (status >= 0) return status;
  }
  std::printf("%s\n", panel_line(*url, platform::standard_output_kind(), file).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace tekura
