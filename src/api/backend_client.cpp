/*
 * Turns the configured address into endpoint URLs, sends requests and sorts their outcomes, and
 * signs in. login shows the whole path: json_request builds the request for an api_url address,
 * send_to_backend returns an answer or an error, read_login_resp reads the body, and the token and
 * company end up in SharedState. bearer_header takes the token from there and fails while none is
 * stored. Having an answer does not mean success, so callers must look at its status and, where
 * the body matters, at body_error.
 */
#include "api/backend_client.hpp"

#include <fmt/format.h>

#include <optional>

#include "common/text.hpp"

namespace tekura {
namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Reads an optional text field: absent and null are both "none"; any other type spoils the record.
bool read_optional_text(const json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

struct LoginResp {
  std::optional<std::string> token;
  std::optional<std::string> empresa_id;
  std::optional<std::string> user_empresa_id;
};

// Nothing comes back for broken JSON, a body that is no object or a field of the wrong type. A
// missing token still gives a record, which lets login report that case with its own message.
std::optional<LoginResp> read_login_resp(std::string_view body) {
  auto value = parse_json_strict(body);
  if (!value || !value->is_object()) return std::nullopt;
  LoginResp resp;
  if (!read_optional_text(*value, "token", resp.token) || !read_optional_text(*value, "empresa_id", resp.empresa_id))
    return std::nullopt;
  if (auto user = value->find("user"); user != value->end() && !user->is_null()) {
    if (!user->is_object() || !read_optional_text(*user, "empresa_id", resp.user_empresa_id)) return std::nullopt;
  }
  return resp;
}

}  // namespace

Result<BackendClient> build_backend_client(std::string_view base_url, ClientOptions options) {
  auto http = HttpClient::create(std::move(options));
  if (!http) return fail("construyendo cliente HTTP", http.error());
  return BackendClient{std::string(without_trailing_slashes(base_url)), std::move(*http)};
}

// The view points into client.base_url, so it must not outlive the client or a change to that
// string.
std::string_view base_without_slash(const BackendClient& client) { return without_trailing_slashes(client.base_url); }

bool base_ends_in_api(const BackendClient& client) {
  auto base = base_without_slash(client);
  return base.size() >= 4 && base.ends_with("/api");
}

// Base "host/" with path "/auth/login" gives "host/api/auth/login"; base "host/api" gives the
// same, because the segment is not added twice.
std::string api_url(const BackendClient& client, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto base = base_without_slash(client);
  return base_ends_in_api(client) ? fmt::format("{}/{}", base, path) : fmt::format("{}/api/{}", base, path);
}

Result<std::string> bearer_header(const SharedState& state) {
  auto token = state.token();
  if (!token) return fail("sin sesión activa");
  return fmt::format("Bearer {}", *token);
}

HttpRequest json_request(std::string method, std::string url, const json& body) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  // Texts from the system (error messages) may carry stray bytes: they must not make the request throw.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return request;
}

Error network_error(const HttpError& error) {
  Error out(error.text);
  out.kind = error.cause;
  return out;
}

HttpResult<BackendAnswer> send_to_backend(const BackendClient& client, const HttpRequest& request) {
  auto response = client.http.send(request);
  if (response) return BackendAnswer{response->status, std::move(response->body), {}};
  // A nonzero status means the status arrived before the failure, so this becomes an answer with
  // an empty body and the reason in body_error. With status 0 there is no answer to hand on and
  // the error stays an error.
  if (response.error().status != 0) return BackendAnswer{response.error().status, {}, response.error().text};
  return std::unexpected(response.error());
}

Result<void> login(const BackendClient& client, SharedState& state, std::string_view email, std::string_view password) {
  json body = json::object();
  body["email"] = std::string(email);
  body["password"] = std::string(password);
  auto response = send_to_backend(client, json_request("POST", api_url(client, "auth/login"), body));
  // Tested before the general failure below, which would otherwise report a refused redirect as a
  // plain connection error.
  if (!response && response.error().refused_redirect)
    return fail("El servidor redirige a otra dirección (" + utf8_lossy(*response.error().refused_redirect) +
                    "); no se envía la contraseña",
                response.error().text);
  if (!response) {
    Error error("conectando al backend", response.error().text);
    error.kind = response.error().cause;
    return std::unexpected(std::move(error));
  }
  // The status is judged before body_error, so a 401 whose body broke off is still reported as a
  // 401.
  if (!response->ok())
    return fail_with_status(response->status,
                            fmt::format("login {}: {}", status_text(response->status), utf8_lossy(response->body)));

  if (!response->body_error.empty()) return fail("parseando respuesta de login", response->body_error);
  auto resp = read_login_resp(response->body);
  if (!resp) return fail("parseando respuesta de login", "el cuerpo no es una respuesta de inicio de sesión válida");
  if (!resp->token) return fail("sin token en respuesta");

  // The top-level company wins over the user's; no company at all clears an earlier one.
  std::optional<std::string> company = resp->empresa_id ? resp->empresa_id : resp->user_empresa_id;
  // Both writes come after the last check, so a failed sign-in leaves the earlier token and
  // company in place.
  state.set_token(std::move(resp->token));
  state.set_login_info(std::move(company));
  return {};
}

}  // namespace tekura
