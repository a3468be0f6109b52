// The notification-area icon against the taskbar wine draws on the test display. Every
// Shell_NotifyIconW call goes through a recorder that keeps what the icon asked for and what the
// taskbar answered; the clicks arrive at the icon's window as the taskbar sends them.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/tray_win32.hpp"
#include "platform/windows/wide_text.hpp"

using namespace tekura::platform;
using namespace std::chrono_literals;

namespace {

// Copies the texts out of the notification data, because that data belongs to the caller and may
// be gone by the time a test looks. The tip and info texts are taken whatever `flags` says, so a
// test that cares whether a field was meant to be used must check the flag too.
struct Call {
  DWORD message = 0;
  UINT flags = 0;
  std::string tip, info_title, info;
  // A borrowed handle, null unless the call carried NIF_ICON. It is not duplicated, so reading its
  // pixels later depends on the icon still existing.
  HICON icon = nullptr;
  BOOL answer = FALSE;
};

class Recorder {
 public:
  // The returned function captures `this`, so the recorder has to outlive the tray that holds it.
  // The tests declare the recorder before the tray, which makes it the later one to be destroyed.
  win::NotifyIcon hook() {
    return [this](DWORD message, NOTIFYICONDATAW* data) {
      // The shell is called before the mutex is taken, so a slow taskbar does not block a test
      // that is searching the calls.
      BOOL answer = ::Shell_NotifyIconW(message, data);
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{message, data->uFlags, win::narrow(data->szTip), win::narrow(data->szInfoTitle),
                            win::narrow(data->szInfo), (data->uFlags & NIF_ICON) ? data->hIcon : nullptr, answer});
      changed_.notify_all();
      return answer;
    };
  }
  // Searches from the oldest call on each pass, so a match recorded before the wait began is found
  // at once. The result is a copy, since a later push_back may move the vector's elements.
  // `wanted` runs with the mutex held and must not call back into the recorder.
  std::optional<Call> wait_for(const std::function<bool(const Call&)>& wanted) {
    std::unique_lock lock(mutex_);
    std::optional<Call> found;
    changed_.wait_for(lock, 10s, [&] {
      for (const Call& call : calls_)
        if (wanted(call)) return found = call, true;
      return false;
    });
    // Still empty when ten seconds passed without a match.
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// The colour in the middle of the icon's mark (its lower right corner), as 0xAARRGGBB.
uint32_t mark_pixel(HICON icon) {
  ICONINFO parts{};
  // A handle that cannot be read gives 0, which then shows up as a colour mismatch in the caller's
  // comparison.
  if (!::GetIconInfo(icon, &parts)) return 0;
  BITMAP shape{};
  ::GetObjectW(parts.hbmColor, sizeof shape, &shape);
  // The width serves as the height too, so the icon is taken to be square.
  const int size = shape.bmWidth;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  // A negative height asks for rows from the top down; with a positive one the image would be
  // upside down and the mark would be looked for in the wrong corner.
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // At 32 bits per pixel rows need no padding, so size * size values hold the whole image.
  std::vector<uint32_t> pixels(static_cast<size_t>(size) * static_cast<size_t>(size));
  HDC screen = ::GetDC(nullptr);
  ::GetDIBits(screen, parts.hbmColor, 0, static_cast<UINT>(size), pixels.data(), &info, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  ::DeleteObject(parts.hbmColor);
  ::DeleteObject(parts.hbmMask);
  // For a 32 pixel icon, 32 * 28 / 100 is 8, so `at` is 31 - 8 = 23 and the pixel read is 23 * 32
  // + 23 = 759.
  const int at = size - 1 - size * 28 / 100;
  return pixels[static_cast<size_t>(at * size + at)];
}

// Polls up to 200 times with 50 ms pauses, about ten seconds, and then returns the empty value of
// the result type: null for a window, false for a bool.
template <typename Found>
auto wait_until(Found found) -> decltype(found()) {
  for (int i = 0; i < 200; ++i) {
    if (auto value = found()) return value;
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

HWND tray_window() {
  // Message-only windows are not found among the top-level ones, so the search has to start under
  // HWND_MESSAGE.
  return wait_until([] { return ::FindWindowExW(HWND_MESSAGE, nullptr, win::tray_window_class, nullptr); });
}

// The icon's menu once a right click has opened it: the visible popup menu of this process.
HWND open_menu() {
  return wait_until([]() -> HWND {
    // Popup menus of other processes share this system class, so the loop passes the last window
    // found back in and goes on until one fits.
    for (HWND menu = nullptr; (menu = ::FindWindowExW(nullptr, menu, L"#32768", nullptr));) {
      DWORD process = 0;
      ::GetWindowThreadProcessId(menu, &process);
      if (process == ::GetCurrentProcessId() && ::IsWindowVisible(menu)) return menu;
    }
    return nullptr;
  });
}

std::vector<std::string> entries_of(HWND menu) {
  // The window is only the menu's frame; this message yields the HMENU that the item functions
  // need.
  auto handle = reinterpret_cast<HMENU>(::SendMessageW(menu, 0x01E1 /* MN_GETHMENU */, 0, 0));
  std::vector<std::string> out;
  for (int i = 0; i < ::GetMenuItemCount(handle); ++i) {
    // Starts zeroed, so an item without text, such as a separator, comes out as an empty string.
    wchar_t text[64] = {};
    ::GetMenuStringW(handle, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    out.push_back(win::narrow(text));
  }
  return out;
}

void click(HWND window, UINT mouse_message) {
  ::PostMessageW(window, win::tray_callback_message, 1, MAKELPARAM(mouse_message, 1));
}

// Down `steps` times, then Enter, as a user picks an entry with the keyboard.
void choose(HWND menu, int steps) {
  // The keys are posted in order and handled later by the menu's own loop. The first Down
  // highlights the first entry, so one step picks "Abrir panel" and two pick the entry below it.
  for (int i = 0; i < steps; ++i) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
}

bool wait_for_count(const std::atomic<int>& count, int wanted) {
  // Accepts a larger count as well, so this proves that an action ran at least `wanted` times, not
  // exactly that often.
  return wait_until([&] { return count.load() >= wanted; });
}

}  // namespace

TEST(WindowsTray, TheIconIsAddedAndItsMarkAndTooltipFollowTheState) {
  Recorder calls;
  auto tray = win::start_tray({}, calls.hook());
  auto added = calls.wait_for([](const Call& c) { return c.message == NIM_ADD; });
  ASSERT_TRUE(added) << "no icon was added";
  EXPECT_TRUE(added->answer) << "the taskbar refused the icon";
  EXPECT_EQ(added->tip, "Tekura Printer");
  EXPECT_EQ(mark_pixel(added->icon), win::tray_mark_colour(TrayMark::stopped));

  struct Case {
    TrayMark mark;
    const char* tooltip;
  };
  const Case cases[] = {
      {TrayMark::problem, "Cocina sin papel"},
      {TrayMark::attention, "Cocina: el papel se acaba"},
      {TrayMark::ready, "Tekura Printer: imprimiendo, 2 impresoras listas"},
  };
  for (const Case& c : cases) {
    tray->show(c.mark, c.tooltip, true);
    // Every case has its own tooltip, so the search through all calls cannot stop at an earlier
    // case's update.
    auto shown = calls.wait_for([&](const Call& call) { return call.message == NIM_MODIFY && call.tip == c.tooltip; });
    ASSERT_TRUE(shown) << c.tooltip;
    EXPECT_TRUE(shown->answer) << c.tooltip;
    EXPECT_EQ(mark_pixel(shown->icon), win::tray_mark_colour(c.mark)) << c.tooltip;
  }

  tray->notify("Cocina: sin papel", "Cambie el rollo; los pedidos esperan.");
  auto balloon = calls.wait_for([](const Call& c) { return (c.flags & NIF_INFO) != 0; });
  ASSERT_TRUE(balloon);
  EXPECT_TRUE(balloon->answer);
  EXPECT_EQ(balloon->info_title, "Cocina: sin papel");
  EXPECT_EQ(balloon->info, "Cambie el rollo; los pedidos esperan.");

  // Destroying the tray is what must remove the icon; the wait below also requires that the
  // taskbar accepted the removal.
  tray.reset();
  EXPECT_TRUE(calls.wait_for([](const Call& c) { return c.message == NIM_DELETE && c.answer; }))
      << "the icon stayed behind";
}

TEST(WindowsTray, ADoubleClickAndTheMenuReachTheActions) {
  // Declared before the tray because the actions hold references to these counters, and atomic
  // because they may be raised on another thread.
  std::atomic<int> opened{0}, started{0}, stopped{0}, quit{0};
  TrayActions actions{[&] { ++opened; }, [&] { ++started; }, [&] { ++stopped; }, [&] { ++quit; }};
  Recorder calls;
  auto tray = win::start_tray(actions, calls.hook());
  tray->show(TrayMark::ready, "Tekura Printer: imprimiendo", true);
  HWND window = tray_window();
  ASSERT_NE(window, nullptr);

  click(window, WM_LBUTTONDBLCLK);
  ASSERT_TRUE(wait_for_count(opened, 1)) << "a double click did not open the panel";

  click(window, WM_CONTEXTMENU);
  HWND menu = open_menu();
  ASSERT_NE(menu, nullptr) << "a right click showed no menu";
  // The empty text is the separator between the agent entry and "Salir".
  EXPECT_EQ(entries_of(menu), (std::vector<std::string>{"Abrir panel", "Detener agente", "", "Salir"}));
  choose(menu, 1);
  // The double click already counted once, so the menu entry must bring the total to two.
  ASSERT_TRUE(wait_for_count(opened, 2)) << "\"Abrir panel\" did not open the panel";

  click(window, WM_CONTEXTMENU);
  ASSERT_NE(menu = open_menu(), nullptr);
  choose(menu, 2);
  ASSERT_TRUE(wait_for_count(stopped, 1)) << "\"Detener agente\" did not stop the agent";

  // Stopped: the same entry now starts it.
  tray->show(TrayMark::stopped, "Tekura Printer: detenido", false);
  // Waits until the new state has reached the taskbar, so the menu opened next is built for a
  // stopped agent.
  ASSERT_TRUE(calls.wait_for([](const Call& c) { return c.tip == "Tekura Printer: detenido"; }));
  click(window, WM_CONTEXTMENU);
  ASSERT_NE(menu = open_menu(), nullptr);
  EXPECT_EQ(entries_of(menu)[1], "Iniciar agente");
  choose(menu, 2);
  ASSERT_TRUE(wait_for_count(started, 1)) << "\"Iniciar agente\" did not start the agent";
  EXPECT_EQ(quit.load(), 0);
}
