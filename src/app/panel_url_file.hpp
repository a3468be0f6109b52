// The headless panel's address with its token, kept in a file only the user can read, so a desktop
// shortcut (or the user) can open the panel of an agent that runs as a service.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tekura {

// Writes `url` and a line break to <folder>/panel-url (0600; the folder is created 0700) and returns
// the file; logs why and returns nothing when it cannot.
std::optional<std::filesystem::path> publish_panel_url(const std::filesystem::path& folder, const std::string& url);

// Removes the file at exit, unless another copy has written its own address there since.
void withdraw_panel_url(const std::filesystem::path& file, const std::string& url);

}  // namespace tekura
