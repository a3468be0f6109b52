// The headless way the program shows its panel: a server for a browser on this computer. (The
// native window is the platform's, platform/window.hpp.)
#pragma once

#include "app/panel_server.hpp"

namespace tekura {

// Prints the panel's address, also keeps it in the user's session folder (platform::session_folder),
// and serves until a stop request (SIGTERM, SIGINT); returns 0.
int run_headless_shell(PanelServer& server);

}  // namespace tekura
