// The headless panel's address with its token, kept in a file only the user can read, so the menu's
// "Abrir panel" (or the user) can open the panel of an agent that runs as a service; and the line that
// announces the address on standard output, with the token only where nobody else reads it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "platform/system.hpp"

namespace tekura {

// Writes `url` and a line break to <folder>/panel-url (0600; the folder is created 0700) and returns
// the file, or says why it could not.
Result<std::filesystem::path> publish_panel_url(const std::filesystem::path& folder, const std::string& url);

// Removes the file at exit, unless another copy has written its own address there since.
void withdraw_panel_url(const std::filesystem::path& file, const std::string& url);

// "Panel: " and the address. The token goes with it only to a terminal; a pipe (which may end in a
// log), the journal (readable by more than the user) and files get the address without it and where
// the whole one is kept (`url_file`), or, without that file, how to see it.
std::string panel_line(const std::string& url, platform::OutputKind output, const std::optional<std::filesystem::path>& url_file);

// The address that <folder>/panel-url holds when the agent that wrote it is still serving it: the
// socket on its port must be this user's (a stale file's port may have been taken by anyone since).
std::optional<std::string> running_panel_url(const std::filesystem::path& folder);

// The same test for any file that holds an address this program wrote in that form, such as
// the one each copy keeps among its settings for a second start of that copy.
std::optional<std::string> panel_url_in_file(const std::filesystem::path& file);

}  // namespace tekura
