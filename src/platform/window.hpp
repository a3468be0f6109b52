// The native window that shows the control panel.
#pragma once

#include <string>

namespace tekura::platform {

// Opens the "Tekura Printer" window on `url` and runs its event loop; returns the exit status when
// the window is closed, -1 when the display cannot be opened, -2 when no window can be offered here
// (then the panel is served for a browser instead).
int run_window(const std::string& url);

}  // namespace tekura::platform
