// Reading whole files; writing them durably is the platform's (platform/durable_file.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>


namespace tekura {

// The whole file, or nothing when it cannot be read (`error` gets the OS text when given).
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error = nullptr);

// A path as UTF-8 text for messages, scripts and comparisons, whatever the system's own form (UTF-16
// on Windows); what cannot be converted becomes U+FFFD instead of an exception.
std::string path_text(const std::filesystem::path& path);
// The path that UTF-8 text names. std::filesystem::path(std::string) would read the bytes in the
// process's narrow code page on Windows, which mangles "Cocina Señal".
std::filesystem::path utf8_path(std::string_view text);

}  // namespace tekura
