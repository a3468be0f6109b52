// SHA-256 of a file, as the published update digests are written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tekura {

// Lower-case hexadecimal SHA-256 of the file's bytes.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace tekura
