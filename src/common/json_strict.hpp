// JSON parsing of outside text (backend answers, manifests, the settings file): exactly the JSON
// grammar, nothing lenient such as comments or trailing commas.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tekura {

using json = nlohmann::ordered_json;

// Parses `text`; nothing when it is not JSON. An object that repeats a key keeps the last value
// (at the place of the first), as common JSON readers do: refusing the whole text would throw away
// a claim answer's jobs over a key the agent never reads.
std::optional<json> parse_json_strict(std::string_view text);

}  // namespace tekura
