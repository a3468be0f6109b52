// The HTTP client every backend, update and stream request goes through: verified TLS through the
// system's HTTP library (libcurl on Linux, WinHTTP on Windows), behind one interface.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace tekura {

// Limits and identity of a client. The defaults are what the agent ships with; tests shorten them.
struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // From the start of a request until its body has been read to the end, streamed bodies included.
  std::chrono::milliseconds total_timeout{60'000};
  // Each production-area lookup gets this instead of the total deadline: a hanging candidate must
  // not hold up the next one for a whole minute.
  std::chrono::milliseconds area_request_timeout{8'000};
  // Empty: the library sends no User-Agent of the program's own (the updater's plain clients).
  std::optional<std::string> user_agent = default_user_agent();
  bool follow_redirects = true;

  static std::string default_user_agent();
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;   // sent as is; content type from the headers
  std::optional<std::chrono::milliseconds> timeout;  // replaces the client's total deadline
  // An event stream, healthy for hours: no total deadline at all. The connect limit still holds;
  // the caller watches for silence and cancels.
  bool open_ended = false;
};

struct HttpResponse {
  int status = 0;
  Headers headers;  // names as the server wrote them, in order
  std::string body;

  bool ok() const { return status >= 200 && status <= 299; }
  std::optional<std::string> header(std::string_view name) const;  // first match, any case
};

// What a streamed response tells its reader before the first piece of the body.
struct ResponseHead {
  int status = 0;
  Headers headers;
  std::optional<uint64_t> content_length;
};

enum class HttpErrorKind : uint8_t {
  Connect,    // no connection (refused, unresolvable, TLS handshake or certificate refused)
  Timeout,    // the connect timeout or the total deadline ran out
  Cancelled,  // the caller stopped the transfer
  Transfer,   // anything else while sending or reading
};

// A request that produced no complete answer. `text` is the HTTP library's wording, for log lines.
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transfer;
  std::string text;
  int status = 0;  // the answer's status when it had begun before the failure (the body broke off)
  // A redirect that was not followed: where it led (or the Location as sent, when unreadable).
  std::optional<std::string> refused_redirect{};
  Cause cause = Cause::unknown;  // what the system says lies behind it, for plain words
};

template <typename T>
using HttpResult = std::expected<T, HttpError>;

struct StreamHandlers {
  // Called once the status and headers are in; returning false ends the transfer (Cancelled).
  std::function<bool(const ResponseHead&)> on_head;
  // Called for each piece of the body as it arrives; returning false ends the transfer (Cancelled).
  std::function<bool(std::string_view)> on_chunk;
  // Looked at while the transfer runs, at least about once a second even when the server is silent,
  // unless `on_waker` is set.
  const std::atomic<bool>* cancel = nullptr;
  // When set, called once as the transfer starts with a function that wakes it, from any thread, to
  // look at `cancel` at once; and called again with an empty function before the transfer ends,
  // after which the first must no longer be called. A silent stream then sleeps until data, its
  // own limits or that call, instead of waking every second to look at the flag.
  std::function<void(std::function<void()>)> on_waker{};
};

// Cheap to copy: copies share one pool of connections, DNS answers and TLS sessions.
class HttpClient {
 public:
  // Fails only when the HTTP library cannot be set up (no TLS layer, out of memory).
  static std::expected<HttpClient, std::string> create(ClientOptions options = {});

  const ClientOptions& options() const { return options_; }

  // A copy sharing the same pool whose transfers end (Cancelled) once `flag` turns true: an agent
  // run that has been replaced must not keep its successor waiting on a slow sign-in. Null: never.
  HttpClient with_abort(std::shared_ptr<const std::atomic<bool>> flag) const {
    HttpClient copy = *this;
    copy.abort_ = std::move(flag);
    return copy;
  }

  // Sends the request and reads the whole body.
  HttpResult<HttpResponse> send(const HttpRequest& request) const;

  // Sends the request and hands the body over piece by piece; the result is the status.
  HttpResult<int> stream(const HttpRequest& request, const StreamHandlers& handlers) const;

 private:
  struct Pool;
  HttpClient(ClientOptions options, std::shared_ptr<Pool> pool) : options_(std::move(options)), pool_(std::move(pool)) {}

  ClientOptions options_;
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<const std::atomic<bool>> abort_;
};

// Whether a request holds something a foreign server must not get: an Authorization or Cookie
// header, or a body (the sign-in's password travels in one).
bool carries_credentials(const HttpRequest& request);

// Why the client does not follow a redirect from `from` to the absolute address `to`, or nothing when
// it may. Only the web's schemes, never from https to http; a request that carries credentials stays
// on its origin (scheme, host and port), save the upgrade of its own host from http to https.
std::optional<std::string> redirect_refusal(std::string_view from, std::string_view to, bool credentials);

// "404 Not Found": the code and its standard reason phrase, or "<unknown status code>" in its place.
std::string status_text(int status);

// Percent-encodes every byte outside the URL's unreserved set, so the text stays one path segment.
std::string encode_path_segment(std::string_view text);

}  // namespace tekura
