// The headless way the program shows its panel: a server for a browser on this computer. (The
// native window is the platform's, platform/window.hpp.)
#pragma once

#include <filesystem>
#include <optional>

#include "app/panel_server.hpp"

namespace tekura {

// Keeps the panel's address in the user's session folder (platform::session_folder), prints it (with
// its token only where nobody else reads it: panel_line), and serves until a stop request (SIGTERM,
// SIGINT); returns 0.
// `url_beside_settings`: the file beside the settings that holds the panel's address, named in the
// panel line when the session folder has none.
int run_headless_shell(PanelServer& server, const std::optional<std::filesystem::path>& url_beside_settings);

}  // namespace tekura
