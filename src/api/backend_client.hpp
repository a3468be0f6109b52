// The backend's address with its shared HTTP client, endpoint URLs, authorisation and sign-in.
#pragma once

#include <string>
#include <string_view>

#include "api/http_client.hpp"
#include "core/state.hpp"
#include "common/error.hpp"
#include "common/json_strict.hpp"

namespace tekura {

// Copied into every task that talks to the backend; the copies share one connection pool.
struct BackendClient {
  std::string base_url;  // the configured address without trailing "/"; may be empty
  HttpClient http;
};

Result<BackendClient> build_backend_client(std::string_view base_url, ClientOptions options = {});

// Joins base and path with exactly one "/api" segment between them.
std::string api_url(const BackendClient& client, std::string_view path);

// The base without trailing "/", and whether it already ends in "/api" (case-sensitive).
std::string_view base_without_slash(const BackendClient& client);
bool base_ends_in_api(const BackendClient& client);

Result<std::string> bearer_header(const SharedState& state);

// Signs in; on success the token and the company id in `state` are replaced.
Result<void> login(const BackendClient& client, SharedState& state, std::string_view email, std::string_view password);

// An answer as the backend calls read it. A body that broke off after the status arrived leaves the
// body empty and `body_error` set: each call then treats it as an unreadable body, not as a request
// that failed.
struct BackendAnswer {
  int status = 0;
  std::string body;
  std::string body_error;

  bool ok() const { return status >= 200 && status <= 299; }
};
HttpResult<BackendAnswer> send_to_backend(const BackendClient& client, const HttpRequest& request);

// A request that sends `body` as JSON; the caller adds the authorisation it needs.
HttpRequest json_request(std::string method, std::string url, const json& body);

// The error a request failure becomes in the print-queue and area calls: the HTTP library's wording.
Error network_error(const HttpError& error);

}  // namespace tekura
