// The business's production areas (kitchen, bar, ...) offered when roles are given to printers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/backend_client.hpp"
#include "core/state.hpp"
#include "common/error.hpp"
#include "common/json_strict.hpp"
#include "config/storage.hpp"

namespace tekura {

struct AreaProduccionItem {
  std::string id{};
  std::string nombre{};
  std::optional<std::string> sufijo_comanda{};
  bool activo = false;
  std::optional<int32_t> orden{};

  bool operator==(const AreaProduccionItem&) const = default;
};

// Nothing when the text is not an array of areas or any element is unreadable.
std::optional<std::vector<AreaProduccionItem>> parse_production_areas(std::string_view text);
// The five keys in their fixed order, as the window expects them.
json area_to_json(const AreaProduccionItem& area);

// The addresses tried, in order, for the client's base URL.
std::vector<std::string> production_area_urls(const BackendClient& client);

Result<std::vector<AreaProduccionItem>> fetch_production_areas(const BackendClient& client, const SharedState& state);

// The whole lookup behind the window's command: signs in when needed, and once more when the token
// seems to have expired. No e-mail configured, or no token and no password: an empty list.
Result<std::vector<AreaProduccionItem>> get_production_areas(SharedState& state, const Storage& storage,
                                                             ClientOptions options = {});

}  // namespace tekura
