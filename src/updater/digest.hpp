// SHA-256 of a downloaded update and its comparison with the published digest.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tekura {

// Lower-case hexadecimal SHA-256 of the file's bytes.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// True when the file's digest equals `expected`, ignoring letter case and surrounding white space.
// Fails (with the Spanish text the user sees) on a mismatch or an unreadable file.
Result<void> verify_update_digest(const std::filesystem::path& path, std::string_view expected);

}  // namespace tekura
