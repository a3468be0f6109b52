/*
 * Turns nlohmann's discarded value into an empty optional, so malformed text raises no exception.
 */
#include "common/json_strict.hpp"

namespace tekura {

std::optional<json> parse_json_strict(std::string_view text) {
  json value = json::parse(text.begin(), text.end(), /*cb=*/nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tekura
