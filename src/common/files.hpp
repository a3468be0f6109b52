// Reading whole files; writing them durably is the platform's (platform/durable_file.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>


namespace tekura {

// The whole file, or nothing when it cannot be read (`error` gets the OS text when given).
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace tekura
