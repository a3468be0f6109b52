#include <cstdio>

#include <spdlog/spdlog.h>

#include "app/panel_url_file.hpp"
#include "app/shells.hpp"
#include "platform/stop_signals.hpp"
#include "platform/system.hpp"

namespace tekura {

int run_headless_shell(PanelServer& server) {
  std::string url = server.panel_url();
  // The panel line comes first: launchers and scripts read the address from it.
  std::printf("Panel: %s\n", url.c_str());
  std::fflush(stdout);
  std::optional<std::filesystem::path> url_file;
  if (auto folder = platform::session_folder()) {
    url_file = publish_panel_url(*folder, url);
  } else {
    spdlog::info("La dirección del panel no se guarda en un archivo: {}", folder.error().full_text());
  }
  platform::wait_for_stop_request();
  if (url_file) withdraw_panel_url(*url_file, url);
  server.stop();
  return 0;
}

}  // namespace tekura
