#include <pthread.h>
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

namespace {
sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop_signal() {
  sigset_t set = stop_signal_set();
  int received = 0;
  sigwait(&set, &received);
}

int run_headless_shell(PanelServer& server) {
  std::printf("Panel: %s\n", server.panel_url().c_str());
  std::fflush(stdout);
  wait_for_stop_signal();
  server.stop();
  return 0;
}

}  // namespace tekura
