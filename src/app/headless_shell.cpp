#include <cstdio>

#include <spdlog/spdlog.h>

#include "app/panel_url_file.hpp"
#include "app/shells.hpp"
#include "common/files.hpp"
#include "platform/stop_signals.hpp"
#include "platform/system.hpp"

namespace tekura {

int run_headless_shell(PanelServer& server, const std::optional<std::filesystem::path>& url_beside_settings) {
  std::string url = server.panel_url();
  // The file first, so the panel line can say where the token is; what became of it is said after
  // that line, which comes first: launchers and scripts read the address from it.
  auto folder = platform::session_folder();
  Result<std::filesystem::path> url_file = folder ? publish_panel_url(*folder, url) : std::unexpected(folder.error());
  std::optional<std::filesystem::path> shown_file = url_beside_settings;
  if (url_file) shown_file = *url_file;
  std::printf("%s\n", panel_line(url, platform::standard_output_kind(), shown_file).c_str());
  std::fflush(stdout);
  if (url_file) {
    spdlog::info("Dirección del panel guardada en {}", path_text(*url_file));
  } else if (!folder) {
    spdlog::info("La dirección del panel no se guarda en un archivo: {}", folder.error().full_text());
  } else {
    spdlog::warn("La dirección del panel no se guarda en un archivo: {}", url_file.error().full_text());
  }
  platform::wait_for_stop_request();
  if (url_file) withdraw_panel_url(*url_file, url);
  server.stop();
  return 0;
}

}  // namespace tekura
