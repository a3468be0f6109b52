// The clean-stop requests of Windows: console control events (Ctrl+C, Ctrl+Break, the console
// closing, log-off, shut-down) for a program with a console, and for one without, the messages a
// hidden top-level window receives: WM_CLOSE (what taskkill without /F and ChildProcess::request
// send) and the end of the session.
#include "platform/windows/wide_text.hpp"

#include <atomic>

#include "platform/stop_signals.hpp"

namespace tekura::platform {
namespace {

// Auto-reset: a request wakes one waiter, as a blocked signal reaches one sigwait on Linux (the
// window shell keeps a second waiter that must not race the headless shell's own clean-up).
HANDLE stop_event() {
  static HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_event(DWORD type) {
  ::SetEvent(stop_event());
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // Returning from these ends the process at once; holding this thread gives main the few
    // seconds Windows allows to stop cleanly. The process ends when main returns.
    ::Sleep(INFINITE);
  }
  return TRUE;
}

LRESULT CALLBACK stop_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      ::SetEvent(stop_event());
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session may end as soon as this returns; the stop begins at once on this thread's return.
      if (wparam) ::SetEvent(stop_event());
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// A top-level window (a message-only one gets no session messages), never shown.
HWND make_stop_window() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = stop_window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"TekuraPrinterStop";
  ::RegisterClassW(&window_class);
  return ::CreateWindowExW(0, window_class.lpszClassName, L"Tekura Printer", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                           nullptr, instance, nullptr);
}

}  // namespace

void block_stop_requests() {
  stop_event();
  // A process started in a group of its own has Ctrl+C switched off; in a terminal it must stop us.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop_request() {
  HANDLE event = stop_event();
  if (!event) {
    // Without the event nothing can wake us; waiting for ever is what a stop-less run means.
    ::Sleep(INFINITE);
    return;
  }
  // One window per process, kept by the first waiter's thread: a WM_CLOSE to each of several
  // windows would wake every waiter at once.
  static std::atomic<bool> window_made{false};
  HWND window = window_made.exchange(true) ? nullptr : make_stop_window();
  for (;;) {
    DWORD woke = ::MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  if (window) ::DestroyWindow(window);
}

}  // namespace tekura::platform
