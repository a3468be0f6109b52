// The icon in Windows' notification area: Shell_NotifyIconW on a message-only window of its own
// thread, its menu on a right click, the panel on a double click, and notifications as the icon's
// balloons. show() and notify() post their work to that thread.
#include "platform/tray.hpp"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/windows/wide_text.hpp"

namespace tekura::platform {
namespace {

constexpr UINT kCallback = WM_APP + 1;  // the icon's mouse events
constexpr UINT kUpdate = WM_APP + 2;    // show() or notify() left work
constexpr UINT kIconId = 1;
enum MenuId : UINT { kOpen = 1, kStartStop = 2, kQuit = 3 };

// Copies `text` into a fixed field of the icon's data, cut short (on a whole character) to fit.
template <size_t N>
void copy_field(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide = win::widen(text);
  if (wide.size() >= N) {
    wide.resize(N - 1);
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
  }
  std::copy(wide.begin(), wide.end(), field);
  field[wide.size()] = L'\0';
}

class WindowsTray final : public Tray {
 public:
  explicit WindowsTray(TrayActions actions) : actions_(std::move(actions)) {
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { run(); });
    started_.wait(lock, [this] { return window_ready_; });
  }

  ~WindowsTray() override {
    HWND window = nullptr;
    {
      std::lock_guard lock(mutex_);
      window = window_;
    }
    if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  void show(TrayMark mark, const std::string& tooltip, bool running) override {
    std::lock_guard lock(mutex_);
    wanted_ = Shown{mark, tooltip, running};
    if (window_) ::PostMessageW(window_, kUpdate, 0, 0);
  }

  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    balloons_.emplace_back(title, body);
    if (window_) ::PostMessageW(window_, kUpdate, 0, 0);
  }

 private:
  struct Shown {
    TrayMark mark = TrayMark::stopped;
    std::string tooltip = "Tekura Printer";
    bool running = false;
  };

  void run() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WindowsTray::window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"TekuraPrinterTray";
    ::RegisterClassExW(&wc);
    HWND window = ::CreateWindowExW(0, wc.lpszClassName, L"Tekura Printer", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    {
      std::lock_guard lock(mutex_);
      window_ = window;
      window_ready_ = true;
    }
    started_.notify_all();
    if (!window) {
      spdlog::warn("Sin icono en el área de notificación: no se pudo crear su ventana ({})", ::GetLastError());
      return;
    }
    add_icon();
    apply();
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  NOTIFYICONDATAW icon_data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    data.uFlags = flags;
    return data;
  }

  static HICON icon_for(TrayMark mark) {
    switch (mark) {
      case TrayMark::attention: return ::LoadIconW(nullptr, IDI_WARNING);
      case TrayMark::problem: return ::LoadIconW(nullptr, IDI_ERROR);
      case TrayMark::ready:
      case TrayMark::stopped: break;
    }
    HICON own = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    return own ? own : ::LoadIconW(nullptr, IDI_APPLICATION);
  }

  // (Again, after Explorer restarts: its new taskbar has no icons.)
  void add_icon() {
    NOTIFYICONDATAW data = icon_data(NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP);
    data.uCallbackMessage = kCallback;
    data.hIcon = icon_for(shown_.mark);
    copy_field(data.szTip, shown_.tooltip);
    added_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (!added_) {
      spdlog::info("Icono del área de notificación no añadido todavía (sin barra de tareas)");
      return;
    }
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
  }

  // What show() and notify() left, on the window's thread.
  void apply() {
    Shown wanted;
    std::vector<std::pair<std::string, std::string>> balloons;
    {
      std::lock_guard lock(mutex_);
      wanted = wanted_;
      balloons.swap(balloons_);
    }
    shown_ = wanted;
    if (!added_) return;
    NOTIFYICONDATAW data = icon_data(NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    data.hIcon = icon_for(shown_.mark);
    copy_field(data.szTip, shown_.tooltip);
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) spdlog::debug("Shell_NotifyIconW(NIM_MODIFY) falló");
    for (const auto& [title, body] : balloons) {
      NOTIFYICONDATAW info = icon_data(NIF_INFO);
      copy_field(info.szInfoTitle, title);
      copy_field(info.szInfo, body);
      info.dwInfoFlags = NIIF_INFO;
      ::Shell_NotifyIconW(NIM_MODIFY, &info);
    }
  }

  void show_menu() {
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return;
    ::AppendMenuW(menu, MF_STRING, kOpen, L"Abrir panel");
    ::AppendMenuW(menu, MF_STRING, kStartStop, shown_.running ? L"Detener agente" : L"Iniciar agente");
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, kQuit, L"Salir");
    POINT at{};
    ::GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its window is in the foreground.
    ::SetForegroundWindow(window_);
    UINT chosen = static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr));
    ::DestroyMenu(menu);
    act(chosen);
  }

  void act(UINT id) {
    if (id == kOpen) run_tray_entry(actions_, TrayEntry::open_panel, shown_.running);
    if (id == kStartStop) run_tray_entry(actions_, TrayEntry::start_or_stop, shown_.running);
    if (id == kQuit) run_tray_entry(actions_, TrayEntry::quit, shown_.running);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowsTray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
    if (message == kUpdate) {
      self->apply();
      return 0;
    }
    if (message == kCallback) {
      // Version 4: the event in the low word of lparam.
      switch (LOWORD(lparam)) {
        case WM_LBUTTONDBLCLK:
          self->act(kOpen);
          break;
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP:
          self->show_menu();
          break;
        default:
          break;
      }
      return 0;
    }
    if (self->taskbar_created_ != 0 && message == self->taskbar_created_) {
      self->add_icon();
      self->apply();
      return 0;
    }
    if (message == WM_CLOSE) {
      if (self->added_) {
        NOTIFYICONDATAW data = self->icon_data(0);
        ::Shell_NotifyIconW(NIM_DELETE, &data);
      }
      ::DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      ::PostQuitMessage(0);
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  TrayActions actions_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable started_;
  bool window_ready_ = false;
  HWND window_ = nullptr;
  Shown wanted_;                                              // under mutex_
  std::vector<std::pair<std::string, std::string>> balloons_;  // under mutex_
  // The window's thread only.
  Shown shown_;
  bool added_ = false;
  UINT taskbar_created_ = 0;
};

}  // namespace

std::unique_ptr<Tray> start_tray(TrayActions actions) { return std::make_unique<WindowsTray>(std::move(actions)); }

}  // namespace tekura::platform
