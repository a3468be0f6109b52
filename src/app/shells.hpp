// The two ways the program shows its panel: a native window, or a server for a local browser.
#pragma once

#include <string>

#include "app/panel_server.hpp"

namespace tekura {

// Opens the "Tekura Printer" window on `url` and runs its event loop; returns the exit status when
// the window is closed, -1 when the display cannot be opened, -2 when the window module is missing.
int run_window_shell(const std::string& url);

// Prints the panel's address and serves until SIGTERM or SIGINT; returns 0.
int run_headless_shell(PanelServer& server);

// SIGTERM and SIGINT end the program cleanly (status 0). They are blocked in every thread from the
// start, before any thread exists, so only wait_for_stop_signal ever takes them.
void block_stop_signals();
void wait_for_stop_signal();

// True when a display is there to open a window on.
bool display_available();

}  // namespace tekura
