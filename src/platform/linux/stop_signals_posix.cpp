#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/stop_signals.hpp"

namespace tekura::platform {
namespace {

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void block_stop_requests() {
  sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop_request() {
  sigset_t set = stop_signal_set();
  int received = 0;
  sigwait(&set, &received);
}

// Blocked in every thread, so the signal waits for wait_for_stop_request like one from outside.
void request_stop() { ::kill(::getpid(), SIGTERM); }

}  // namespace tekura::platform
