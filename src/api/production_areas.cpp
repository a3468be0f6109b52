/*
 * Loads the company's production areas from the backend, using the stored settings to sign in when
 * there is no token. get_production_areas reads the settings, builds a client and calls
 * fetch_production_areas, which tries the addresses from production_area_urls in turn until one
 * body parses as a list of areas. If that pass fails and a password is stored, it signs in afresh,
 * which replaces the token in SharedState, and makes one more pass. Parsing is all or nothing: one
 * malformed area makes the whole answer unusable.
 */
#include "api/production_areas.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <limits>

#include "common/text.hpp"
#include "config/config.hpp"
#include "config/credentials.hpp"

namespace tekura {
namespace {

std::optional<AreaProduccionItem> area_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  AreaProduccionItem area;
  auto id = value.find("id");
  auto nombre = value.find("nombre");
  if (id == value.end() || !id->is_string() || nombre == value.end() || !nombre->is_string()) return std::nullopt;
  area.id = id->get<std::string>();
  area.nombre = nombre->get<std::string>();
  if (auto it = value.find("sufijo_comanda"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    area.sufijo_comanda = it->get<std::string>();
  }
  // Absent means inactive, but a null is a backend fault, not a "no".
  if (auto it = value.find("activo"); it != value.end()) {
    if (!it->is_boolean()) return std::nullopt;
    area.activo = it->get<bool>();
  }
  if (auto it = value.find("orden"); it != value.end() && !it->is_null()) {
    // The unsigned test has to come first, because is_number_integer is true for unsigned values
    // as well. Read as int64_t, 18446744073709551615 would turn into -1 and pass the range check;
    // here it is compared as uint64_t and refused, as is 2147483648.
    if (it->is_number_unsigned()) {
      auto n = it->get<uint64_t>();
      if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
      area.orden = static_cast<int32_t>(n);
    } else if (it->is_number_integer()) {
      auto n = it->get<int64_t>();
      if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return std::nullopt;
      area.orden = static_cast<int32_t>(n);
    } else {
      return std::nullopt;
    }
  }
  return area;
}

}  // namespace

// An empty array is a valid answer and gives an empty list, which ends the search in
// fetch_production_areas.
std::optional<std::vector<AreaProduccionItem>> parse_production_areas(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<AreaProduccionItem> areas;
  areas.reserve(value->size());
  for (const auto& item : *value) {
    auto area = area_from_json(item);
    if (!area) return std::nullopt;
    areas.push_back(std::move(*area));
  }
  return areas;
}

// Missing optional values are written as explicit nulls, so the object has the same five keys for
// every area and area_from_json can read it back.
json area_to_json(const AreaProduccionItem& area) {
  json out = json::object();
  out["id"] = area.id;
  out["nombre"] = area.nombre;
  out["sufijo_comanda"] = area.sufijo_comanda ? json(*area.sufijo_comanda) : json(nullptr);
  out["activo"] = area.activo;
  out["orden"] = area.orden ? json(*area.orden) : json(nullptr);
  return out;
}

// The order is the order of trying. Base "host" gives "host/api/areas-produccion",
// "host/areas-produccion" and "host/api/ticket-config"; base "host/api" needs only two, since its
// first address already contains the segment.
std::vector<std::string> production_area_urls(const BackendClient& client) {
  auto base = base_without_slash(client);
  if (base_ends_in_api(client)) return {fmt::format("{}/areas-produccion", base), fmt::format("{}/ticket-config", base)};
  return {fmt::format("{}/api/areas-produccion", base), fmt::format("{}/areas-produccion", base),
          fmt::format("{}/api/ticket-config", base)};
}

Result<std::vector<AreaProduccionItem>> fetch_production_areas(const BackendClient& client, const SharedState& state) {
  auto bearer = bearer_header(state);
  if (!bearer) return std::unexpected(bearer.error());
  // Holds the latest connection or status failure. If the first address answers 404 and the others
  // send 2xx bodies that are no area list, the 404 is what gets reported; the general message is
  // used only when nothing was recorded.
  std::optional<Error> last_error;
  for (const auto& url : production_area_urls(client)) {
    HttpRequest request;
    request.url = url;
    request.headers.emplace_back("Authorization", *bearer);
    request.timeout = client.http.options().area_request_timeout;
    auto response = send_to_backend(client, request);
    if (!response) {
      last_error = Error(fmt::format("Error conectando a {}: {}", url, response.error().text));
      continue;
    }
    if (!response->ok()) {
      last_error = Error(fmt::format("GET {} retornó {}", url, status_text(response->status)));
      last_error->http_status = response->status;
      // Even a 401 moves on to the next address; signing in again is left to get_production_areas.
      continue;
    }
    // An answer that is not a list of areas leaves the last error as it was.
    if (auto areas = parse_production_areas(response->body)) return std::move(*areas);
  }
  return std::unexpected(last_error.value_or(Error("No se pudieron obtener áreas de producción")));
}

Result<std::vector<AreaProduccionItem>> get_production_areas(SharedState& state, const Storage& storage,
                                                             ClientOptions options) {
  Config config = read_config(storage);
  std::string password = read_password(storage).value_or("");
  // Without an email, or with neither token nor password, there is nothing to sign in with. Both
  // cases give an empty list rather than an error.
  if (trim(config.email).empty()) return std::vector<AreaProduccionItem>{};

  auto client = build_backend_client(config.backend_url, std::move(options));
  if (!client) return fail(client.error().message);

  if (!state.token()) {
    if (password.empty()) return std::vector<AreaProduccionItem>{};
    if (auto signed_in = login(*client, state, config.email, password); !signed_in)
      return fail(fmt::format("Error autenticando con la base de datos de la empresa: {}", signed_in.error().message));
  }

  auto areas = fetch_production_areas(*client, state);
  if (areas) return areas;
  // The token may have expired: one fresh sign-in and one more pass; what fails there is not reported.
  if (!password.empty() && login(*client, state, config.email, password)) {
    if (auto again = fetch_production_areas(*client, state)) return again;
  }
  spdlog::warn("No se pudieron cargar áreas de producción de la BD: {}", areas.error().message);
  return fail(fmt::format("Error cargando áreas desde la base de datos: {}", areas.error().message));
}

}  // namespace tekura
