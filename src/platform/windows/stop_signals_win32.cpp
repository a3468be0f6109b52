// The clean-stop requests of Windows: console control events (Ctrl+C, Ctrl+Break, the console
// closing, log-off, shut-down) for a program with a console, and for one without, the messages a
// hidden top-level window receives: WM_CLOSE (what taskkill without /F and ChildProcess::request
// send) and the end of the session.
//
// The window has a thread of its own that only pumps its messages: the thread that waits for the
// stop may be busy elsewhere (the window shell waits on Edge), and a window whose thread does not
// answer holds up the end of the session.
#include "platform/windows/wide_text.hpp"

#include <thread>

#include "platform/stop_signals.hpp"
#include "platform/windows/stop_event_name.hpp"

namespace tekura::platform {
namespace {

// Auto-reset: a request wakes one waiter, as a blocked signal reaches one sigwait on Linux (the
// window shell keeps a second waiter that must not race the headless shell's own clean-up).
// Named after the process, so a parent of ours can ask for the stop without any window or console
// (ChildProcess::request; wine without a display has no windows at all).
HANDLE stop_event() {
  static HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, win::stop_event_name(::GetCurrentProcessId()).c_str());
  return event;
}

// Returning from the handlers of the end of the console or session lets Windows end the process at
// once; holding them gives main the few seconds Windows allows to stop cleanly. The process ends
// when main returns, whatever these threads are doing.
constexpr DWORD kCleanStopGrace = 5000;

BOOL WINAPI on_console_event(DWORD type) {
  ::SetEvent(stop_event());
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) ::Sleep(kCleanStopGrace);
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
      if (wparam) {
        ::SetEvent(stop_event());
        ::Sleep(kCleanStopGrace);
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// A top-level window (a message-only one gets no session messages), never shown, and its pump.
void run_stop_window(HANDLE made) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = stop_window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"TekuraPrinterStop";
  ::RegisterClassW(&window_class);
  HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"Tekura Printer", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, nullptr);
  ::SetEvent(made);
  if (!window) return;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace

void block_stop_requests() {
  stop_event();
  // A process started in a group of its own has Ctrl+C switched off; in a terminal it must stop us.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
  // Returns once the window exists, so that whatever the program announces after this (the panel's
  // address) is already stoppable through it.
  // Never closed: the window's thread may signal it after a wait here has given up.
  static HANDLE made = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!made) return;
  std::thread(run_stop_window, made).detach();
  ::WaitForSingleObject(made, 10000);
}

void wait_for_stop_request() {
  HANDLE event = stop_event();
  // Without the event nothing can wake us; waiting for ever is what a stop-less run means.
  if (!event) ::Sleep(INFINITE);
  ::WaitForSingleObject(event, INFINITE);
}

void request_stop() { ::SetEvent(stop_event()); }

}  // namespace tekura::platform
