// JSON parsing that refuses objects with a repeated key, as typed records on the wire expect.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tekura {

using json = nlohmann::ordered_json;

// Parses `text`; nothing when it is not JSON or when any object in it repeats a key.
std::optional<json> parse_json_strict(std::string_view text);

}  // namespace tekura
