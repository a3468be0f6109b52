// The Windows icon with its one call into the taskbar passed in: the program passes
// Shell_NotifyIconW, the tests a wrapper that also keeps what the icon asked and what the taskbar
// answered.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/tray.hpp"

namespace tekura::platform::win {

using NotifyIcon = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;
std::unique_ptr<Tray> start_tray(TrayActions actions, NotifyIcon notify_icon);

// The class of the icon's message-only window, which receives the icon's clicks.
inline constexpr wchar_t tray_window_class[] = L"TekuraPrinterTray";
// The window message the icon's clicks arrive as (lParam's low word: the mouse message).
inline constexpr UINT tray_callback_message = WM_APP + 1;
// The mark's colour, as a 32-bit pixel (0xAARRGGBB).
uint32_t tray_mark_colour(TrayMark mark);

}  // namespace tekura::platform::win
