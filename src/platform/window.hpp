// The native window that shows the control panel.
#pragma once

#include <chrono>
#include <string>

namespace tekura::platform {

// Whose window it is: the copy that serves the panel, or a second start that only shows the panel of
// the copy already running on the same settings.
enum class WindowUse { OwnProgram, HandOver };

struct WindowOptions {
  WindowUse use = WindowUse::OwnProgram;
  // Where the window lives in a browser process (Edge's app window): a browser that gives back
  // within this time handed the window to another process of its own rather than showing it and
  // being closed. The program's own copy then goes on serving the panel instead of ending.
  std::chrono::milliseconds handed_away_within{10'000};
};

// Opens the "Tekura Printer" window on `url` and runs its event loop; returns the exit status when
// the window is closed, -1 when the display cannot be opened, -2 when no window can be offered here
// or the browser handed it away (then the program's own copy serves the panel for a browser instead).
int run_window(const std::string& url, const WindowOptions& options = {});

}  // namespace tekura::platform
