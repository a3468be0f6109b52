// The icon in Windows' notification area: Shell_NotifyIconW on a message-only window of its own
// thread, its menu on a right click, the panel on a double click, and notifications as the icon's
// balloons. show() and notify() post their work to that thread.
#include "platform/windows/tray_win32.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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

// Runs the tray icon on one thread that makes the window, the icons and the calls to the taskbar.
// The constructor waits until run() has tried to create the window; run() then builds one icon per
// mark, adds the tray icon and handles messages until the destructor's WM_CLOSE ends the loop.
// Callers on other threads leave their wishes in wanted_ and balloons_ under mutex_, and apply()
// moves them to the window's thread, which alone uses shown_. Clicks go through window_proc to
// act(), so run_tray_entry is called on this thread too.
constexpr UINT kCallback = win::tray_callback_message;
constexpr UINT kUpdate = WM_APP + 2;    // show() or notify() left work
constexpr UINT kIconId = 1;
// Starts at 1 because TrackPopupMenu returns 0 when the menu is dismissed, and act() does nothing
// for 0.
enum MenuId : UINT { kOpen = 1, kStartStop = 2, kQuit = 3 };

// Copies `text` into a fixed field of the icon's data, cut short (on a whole character) to fit.
template <size_t N>
void copy_field(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide = win::widen(text);
  // N includes the terminator, so a 128-unit field keeps at most 127 units of text. If the last
  // one kept is the first half of a surrogate pair, its other half was cut off and it goes too,
  // leaving 126.
  if (wide.size() >= N) {
    wide.resize(N - 1);
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
  }
  std::copy(wide.begin(), wide.end(), field);
  field[wide.size()] = L'\0';
}

// The product icon at the notification area's size with the state's mark in its lower right
// corner: a dot of the state's colour in a light ring, which reads on dark and light taskbars.
HICON marked_icon(TrayMark mark) {
  const int size = std::max(16, ::GetSystemMetrics(SM_CXSMICON));
  HICON product = static_cast<HICON>(
      ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  HICON base = product ? product : ::LoadIconW(nullptr, IDI_APPLICATION);  // a shared icon: never destroyed

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = ::CreateCompatibleDC(screen);
  ::ReleaseDC(nullptr, screen);
  HICON icon = nullptr;
  if (color && dc && bits) {
    // The bitmap stays selected only while it is drawn on; `before` goes back in further down,
    // since GDI cannot delete a bitmap that a device context still holds.
    HGDIOBJ before = ::SelectObject(dc, color);
    ::DrawIconEx(dc, 0, 0, base, size, size, 0, nullptr, DI_NORMAL);
    ::GdiFlush();
    // GDI may batch its drawing, so the flush has to come before the pixels are read or written
    // directly.
    auto* pixels = static_cast<uint32_t*>(bits);
    const size_t count = static_cast<size_t>(size) * static_cast<size_t>(size);
    // An icon without an alpha channel draws with every alpha at 0, which would show nothing.
    if (std::none_of(pixels, pixels + count, [](uint32_t p) { return (p >> 24) != 0; }))
      for (size_t i = 0; i < count; ++i) pixels[i] |= 0xFF000000u;
    const uint32_t fill = win::tray_mark_colour(mark);
    // At size 16 the radius is 4.48 and the centre 11.02 on both axes: pixels up to 3.98 away get
    // the colour, those up to 5.48 the white ring, and the rest keep the product icon. In row 11,
    // x = 8 is filled, x = 7 is ring and x = 5 is untouched.
    const double radius = size * 0.28, centre = size - radius - 0.5;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const double dx = x - centre, dy = y - centre, distance = std::sqrt(dx * dx + dy * dy);
        if (distance <= radius + 1.0) pixels[y * size + x] = distance <= radius - 0.5 ? fill : 0xFFFFFFFFu;
      }
    ::SelectObject(dc, before);
    // All zero: the colour bitmap's alpha decides what shows.
    std::vector<uint8_t> zeros(static_cast<size_t>((size + 15) / 16 * 2) * static_cast<size_t>(size), 0);
    // CreateBitmap expects rows padded to 16 bits: 16 pixels take 2 bytes, 20 pixels take 4.
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, zeros.data());
    ICONINFO parts{};
    parts.fIcon = TRUE;
    parts.hbmMask = mask;
    parts.hbmColor = color;
    // CreateIconIndirect copies both bitmaps, so they are deleted here and the caller owns only
    // the icon, or gets null on failure.
    icon = ::CreateIconIndirect(&parts);
    if (mask) ::DeleteObject(mask);
  }
  if (dc) ::DeleteDC(dc);
  if (color) ::DeleteObject(color);
  if (product) ::DestroyIcon(product);
  return icon;
}

class WindowsTray final : public Tray {
 public:
  WindowsTray(TrayActions actions, win::NotifyIcon notify_icon)
      : actions_(std::move(actions)), notify_icon_(std::move(notify_icon)) {
    std::unique_lock lock(mutex_);
    // Started in the body, not the initialiser list: mutex_, started_ and the state run() uses are
    // declared after thread_ and must exist first. The wait releases the lock, which lets run()
    // store window_. window_ready_ is set even when the window could not be created, so the wait
    // ends either way.
    thread_ = std::thread([this] { run(); });
    started_.wait(lock, [this] { return window_ready_; });
  }

  ~WindowsTray() override {
    HWND window = nullptr;
    {
      std::lock_guard lock(mutex_);
      window = window_;
    }
    // Posted because a window can be destroyed only by the thread that created it. Without a
    // window run() has already left its loop out, and the join has nothing to wait for.
    if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  void show(TrayMark mark, const std::string& tooltip, bool running) override {
    std::lock_guard lock(mutex_);
    // Replaces what was wanted before: two calls in quick succession may show only the second.
    // Balloons are queued instead, so each title and body is kept until apply() takes them.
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
    wc.lpszClassName = win::tray_window_class;
    ::RegisterClassExW(&wc);
    // `this` reaches window_proc through WM_NCCREATE's creation parameters.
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
    // The mark's numeric value is the index here and in icon_for(), so the marks must be 0 to 3;
    // another mark needs a larger icons_. This comes before add_icon(), which already picks from
    // the array.
    for (size_t i = 0; i < icons_.size(); ++i) icons_[i] = marked_icon(static_cast<TrayMark>(i));
    add_icon();
    // Picks up what show() and notify() left while the icons were being built; add_icon() used the
    // defaults in shown_.
    apply();
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    for (HICON icon : icons_)
      if (icon) ::DestroyIcon(icon);
  }

  // The window and kIconId together identify the icon, so every request has to carry the same
  // pair. window_ is read without the lock because this same thread wrote it, once, before any
  // call here.
  NOTIFYICONDATAW icon_data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    data.uFlags = flags;
    return data;
  }

  HICON icon_for(TrayMark mark) const {
    HICON marked = icons_[static_cast<size_t>(mark)];
    // The fallback is a shared system icon; it is not stored in icons_, so run() does not destroy
    // it.
    return marked ? marked : ::LoadIconW(nullptr, IDI_APPLICATION);
  }

  // (Again, after Explorer restarts: its new taskbar has no icons.)
  void add_icon() {
    NOTIFYICONDATAW data = icon_data(NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP);
    data.uCallbackMessage = kCallback;
    data.hIcon = icon_for(shown_.mark);
    copy_field(data.szTip, shown_.tooltip);
    added_ = notify_icon_(NIM_ADD, &data) != FALSE;
    if (!added_) {
      spdlog::info("Icono del área de notificación no añadido todavía (sin barra de tareas)");
      return;
    }
    // The version can be set only on an icon that has been added. Version 4 puts the event in
    // lparam's low word, where window_proc looks for it, and shows the standard tooltip only with
    // NIF_SHOWTIP, hence that flag here and in apply().
    data.uVersion = NOTIFYICON_VERSION_4;
    notify_icon_(NIM_SETVERSION, &data);
  }

  // What show() and notify() left, on the window's thread.
  void apply() {
    Shown wanted;
    std::vector<std::pair<std::string, std::string>> balloons;
    {
      // Held just for the copy and the swap, so that show() and notify() never wait for the
      // taskbar's answer. When several kUpdate messages are queued, the first takes all the
      // balloons and the later ones find none.
      std::lock_guard lock(mutex_);
      wanted = wanted_;
      balloons.swap(balloons_);
    }
    shown_ = wanted;
    if (!added_) return;
    NOTIFYICONDATAW data = icon_data(NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    data.hIcon = icon_for(shown_.mark);
    copy_field(data.szTip, shown_.tooltip);
    if (!notify_icon_(NIM_MODIFY, &data)) spdlog::debug("Shell_NotifyIconW(NIM_MODIFY) falló");
    for (const auto& [title, body] : balloons) {
      NOTIFYICONDATAW info = icon_data(NIF_INFO);
      copy_field(info.szInfoTitle, title);
      copy_field(info.szInfo, body);
      info.dwInfoFlags = NIIF_INFO;
      notify_icon_(NIM_MODIFY, &info);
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
    // TPM_RETURNCMD hands the choice back as the result, and TPM_NONOTIFY keeps the menu from also
    // sending it to the window as a message.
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
    // Messages can arrive during creation before WM_NCCREATE has stored the pointer.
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
      // Removed while the window still exists, since its handle identifies the icon; no flags are
      // needed because no other field is read.
      if (self->added_) {
        NOTIFYICONDATAW data = self->icon_data(0);
        self->notify_icon_(NIM_DELETE, &data);
      }
      ::DestroyWindow(window);
      return 0;
    }
    // Ends the loop in run(), which then destroys the icons and lets the destructor's join return.
    if (message == WM_DESTROY) {
      ::PostQuitMessage(0);
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  TrayActions actions_;
  win::NotifyIcon notify_icon_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable started_;
  bool window_ready_ = false;
  // Written once, under mutex_; other threads read it under the lock.
  HWND window_ = nullptr;
  Shown wanted_;                                              // under mutex_
  std::vector<std::pair<std::string, std::string>> balloons_;  // under mutex_
  // The window's thread only.
  Shown shown_;
  // Whether the last NIM_ADD succeeded; NIM_MODIFY and NIM_DELETE are sent only if so.
  bool added_ = false;
  UINT taskbar_created_ = 0;
  std::array<HICON, 4> icons_{};  // by TrayMark
};

}  // namespace

namespace win {

// The top byte is FF, fully opaque, since marked_icon() writes the value straight into the icon's
// pixels. A value outside the cases gets the grey of `stopped`.
uint32_t tray_mark_colour(TrayMark mark) {
  switch (mark) {
    case TrayMark::ready: return 0xFF2E9E44u;
    case TrayMark::attention: return 0xFFF0A000u;
    case TrayMark::problem: return 0xFFD32F2Fu;
    case TrayMark::stopped: break;
  }
  return 0xFF8A8A8Au;
}

std::unique_ptr<Tray> start_tray(TrayActions actions, NotifyIcon notify_icon) {
  return std::make_unique<WindowsTray>(std::move(actions), std::move(notify_icon));
}

}  // namespace win

std::unique_ptr<Tray> start_tray(TrayActions actions) {
  return win::start_tray(std::move(actions), [](DWORD message, NOTIFYICONDATAW* data) { return ::Shell_NotifyIconW(message, data); });
}

}  // namespace tekura::platform
