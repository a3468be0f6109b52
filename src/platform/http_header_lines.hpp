// Reading response header lines: the same rules for every HTTP library behind HttpClient.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http_client.hpp"

namespace tekura::http_lines {

// Without the line end and the blanks around it.
std::string_view strip_line(std::string_view line);

// "Name: value" as the server wrote it; nothing for a status line, a blank line or a line without a colon.
std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line);

// First match, any case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// Only a plain decimal Content-Length counts: anything else means the length is not known.
std::optional<uint64_t> content_length(const Headers& headers);

}  // namespace tekura::http_lines
