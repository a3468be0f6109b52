// The sign-in password and the hosted-database key: credential store first, protected file second.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "config/storage.hpp"

namespace tekura {

inline constexpr std::string_view kCredentialService = "Tekura Printer";
inline constexpr std::string_view kPasswordAccount = "user_password";
inline constexpr std::string_view kSupabaseKeyAccount = "supabase_anon_key";

std::filesystem::path password_file_path(const Storage& storage);
std::filesystem::path key_file_path(const Storage& storage);

// An empty text clears the secret from the store and removes its file.
Result<void> store_password(const Storage& storage, std::string_view password);
std::optional<std::string> read_password(const Storage& storage);

Result<void> store_supabase_key(const Storage& storage, std::string_view key);
bool supabase_key_present(const Storage& storage);

}  // namespace tekura
