// Who owns a file or folder, for refusing what another user made where we meant to make our own.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tekura::platform::win {

// The current user's SID as text ("S-1-5-21-..."), for access lists.
std::optional<std::wstring> user_sid_text();

// True only when the owner was read and is the current user.
bool owned_by_user(const std::filesystem::path& path);

// True only when the owner was read and is someone else: a file system that keeps no owners (FAT
// on a stick) has nobody else to guard against.
bool owned_by_someone_else(const std::filesystem::path& path);
bool owned_by_someone_else(HANDLE file);

}  // namespace tekura::platform::win
