#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "app/shells.hpp"

namespace tekura {

bool display_available() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int run_headless_shell(PanelServer& server) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked before the line is printed, so a signal sent right after it is never lost.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::printf("Panel: %s\n", server.panel_url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  return 0;
}

}  // namespace tekura
