#include <cstdio>

#include "app/shells.hpp"
#include "platform/stop_signals.hpp"

namespace tekura {

int run_headless_shell(PanelServer& server) {
  std::printf("Panel: %s\n", server.panel_url().c_str());
  std::fflush(stdout);
  platform::wait_for_stop_request();
  server.stop();
  return 0;
}

}  // namespace tekura
