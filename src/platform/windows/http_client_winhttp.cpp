// The HTTP client on WinHTTP. TLS is checked against the system's certificate store.
//
// WinHTTP's blocking calls run on a worker thread of each transfer; the calling thread waits for what
// the worker hands over in short slices, so the cancel flags and the deadline are looked at even
// while a silent server keeps a call blocked. Giving up closes the request handle (which cuts short a
// call in progress) and returns at once; the worker ends as soon as its call comes back. Wine's
// WinHTTP shows why the caller must never sit inside a call itself: a read that finishes a chunk
// also waits there for the next chunk's size line, however little it asked for.
// winhttp.h needs windows.h, which wide_text.hpp brings in first.
#include "platform/windows/wide_text.hpp"
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/http_header_lines.hpp"

namespace tekura {
namespace {

using Clock = std::chrono::steady_clock;

// How long a wait goes on before the flags are looked at again, unless the caller can wake it.
constexpr auto check_every = std::chrono::milliseconds(200);
constexpr const char* cancelled_text = "transferencia cancelada";

// Owns a WinHTTP handle (session, connection or request).
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h_) ::WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HINTERNET h) {
    if (h_) ::WinHttpCloseHandle(h_);
    h_ = h;
  }

 private:
  HINTERNET h_;
};

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// The scheme of `url` in lower case; empty when there is none.
std::string scheme_of(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme;
}

// One transfer, shared by the calling thread and the worker that makes WinHTTP's calls for it.
struct Transfer {
  std::mutex mutex;
  std::condition_variable changed;  // wakes either side

  // From the worker.
  std::optional<ResponseHead> head;
  std::deque<std::string> pieces;
  size_t queued = 0;  // bytes in `pieces`
  bool finished = false;
  std::optional<HttpError> error;

  // From the caller.
  bool abandoned = false;
  // From the caller's waker (StreamHandlers::on_waker): look at the cancel flags now.
  bool woken = false;
  // The request handle while the worker is inside a call on it: the caller closes it to cut the call
  // short. Between calls the caller leaves it alone, so no call is ever made on a closed handle.
  HINTERNET in_call = nullptr;
  bool closed_by_caller = false;
};

// The worker reads ahead of a slow reader only this far.
constexpr size_t read_ahead = 1 << 20;

bool is_tls_failure(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return true;
    default:
      return false;
  }
}

HttpErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return HttpErrorKind::Timeout;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return HttpErrorKind::Cancelled;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return HttpErrorKind::Connect;
    default:
      return is_tls_failure(code) ? HttpErrorKind::Connect : HttpErrorKind::Transfer;
  }
}

Cause cause_of(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return Cause::timed_out;
    case ERROR_WINHTTP_CANNOT_CONNECT: return Cause::refused;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return Cause::name_not_found;
    default: return is_tls_failure(code) ? Cause::certificate : Cause::unknown;
  }
}

// WinHTTP's own texts live in its module, not the system's table; wine has none, hence the fallback.
std::string winhttp_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  return text.empty() ? "WinHTTP error " + std::to_string(code) : platform::win::narrow(text);
}

// Worded as the Linux build's library words the same failures, so log lines read alike on both.
std::string text_of(DWORD code, std::string_view host, int port) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "Failed to connect to " + std::string(host) + " port " + std::to_string(port) +
             ": Couldn't connect to server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "Could not resolve host: " + std::string(host);
    case ERROR_WINHTTP_INVALID_URL:
      return "URL using bad/illegal format or missing URL";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "Recv failure: Connection reset by peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "Weird server reply";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "SSL connect error";
    default:
      if (is_tls_failure(code)) return "SSL certificate problem: " + winhttp_text(code);
      return winhttp_text(code);
  }
}

DWORD milliseconds_for_winhttp(std::chrono::milliseconds ms) {
  return static_cast<DWORD>(std::clamp<int64_t>(ms.count(), 1, std::numeric_limits<int>::max()));
}

// The request headers as WinHTTP takes them: one CRLF-ended line each.
std::wstring header_block(const Headers& headers) {
  std::string lines;
  for (const auto& [name, value] : headers) lines += name + ": " + value + "\r\n";
  return platform::win::widen(lines);
}

// The answer's headers in the server's order and spelling, from the raw block WinHTTP keeps.
Headers response_headers(HINTERNET request) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return {};
  raw.resize(size / sizeof(wchar_t));
  std::string text = platform::win::narrow(raw);
  Headers headers;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (auto header = http_lines::parse_header_line(line)) headers.push_back(std::move(*header));
  }
  return headers;
}

// An address taken apart for WinHTTP; nothing when it is not a web address.
struct Address {
  std::wstring host;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::wstring target;  // path and query
};

std::optional<Address> address_of(const std::string& url) {
  if (!is_web_scheme(scheme_of(url))) return std::nullopt;
  std::wstring wide = platform::win::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) || parts.dwHostNameLength == 0)
    return std::nullopt;
  Address a;
  a.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  a.port = parts.nPort;
  a.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  a.target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
             std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (a.target.empty()) a.target = L"/";
  return a;
}

// Where a Location header points, as an absolute address; `base` is the address that answered.
std::string resolve_location(const std::string& base, const std::string& location) {
  if (!scheme_of(location).empty()) return location;
  auto authority = base.find("://") + 3;
  if (location.starts_with("//")) return base.substr(0, authority - 2) + location;
  auto path_start = base.find('/', authority);
  std::string origin = path_start == std::string::npos ? base : base.substr(0, path_start);
  if (location.starts_with("/")) return origin + location;
  std::string path = path_start == std::string::npos ? "/" : base.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// What the worker needs to make the request, copied: the caller may be gone before it ends.
struct Plan {
  std::shared_ptr<const void> session_owner;  // keeps the session open while the worker runs
  HINTERNET session = nullptr;
  std::string url;
  std::string method;
  Headers headers;
  std::string body;
  bool follow_redirects = true;
  bool credentials = false;  // carries_credentials(request): redirects stay on the origin
  int connect_ms = 0;
  int total_ms = 0;
};

// Redirects are followed here rather than by WinHTTP: its rules for Location values differ from
// libcurl's (wine's takes "ftp://host/x" for a relative path and asks the same server for it).
constexpr int max_redirects = 10;

void run_transfer(const std::shared_ptr<Transfer>& t, Plan plan) {
  bool head_made = false;
  int status = 0;
  std::string host_text;
  int port = 0;
  auto failure = [&](DWORD code) {
    return HttpError{kind_of(code), text_of(code, host_text, port), head_made ? status : 0, std::nullopt, cause_of(code)};
  };

  // One blocking call on `req`; false once the transfer is over (failed, or the caller left).
  std::optional<HttpError> error;
  auto call = [&](HINTERNET req, auto&& make) {
    {
      std::lock_guard lock(t->mutex);
      if (t->abandoned) return false;
      t->in_call = req;
    }
    BOOL ok = make();
    DWORD code = ok ? 0 : ::GetLastError();
    std::lock_guard lock(t->mutex);
    t->in_call = nullptr;
    if (t->abandoned) return false;
    if (!ok) error = failure(code);
    return ok == TRUE;
  };
  // The request handle is closed here unless the caller already did, to cut a call short.
  auto close = [&](HINTERNET req) {
    bool closed = false;
    {
      std::lock_guard lock(t->mutex);
      closed = t->closed_by_caller;
    }
    if (!closed) ::WinHttpCloseHandle(req);
  };

  // Sends the request to plan.url; the open request once its answer's head is in, or null.
  auto exchange = [&](InternetHandle& connection) -> HINTERNET {
    auto address = address_of(plan.url);
    if (!address) {
      std::string scheme = scheme_of(plan.url);
      error = scheme.empty() || is_web_scheme(scheme)
                  ? HttpError{HttpErrorKind::Connect, text_of(ERROR_WINHTTP_INVALID_URL, "", 0)}
                  : HttpError{HttpErrorKind::Connect, "Protocol \"" + scheme + "\" not supported"};
      return nullptr;
    }
    host_text = platform::win::narrow(address->host);
    port = address->port;
    connection.reset(::WinHttpConnect(plan.session, address->host.c_str(), address->port, 0));
    if (!connection) {
      error = failure(::GetLastError());
      return nullptr;
    }
    // The target goes out as written: job keys in it are already percent-encoded.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (address->secure) flags |= WINHTTP_FLAG_SECURE;
    std::wstring method = platform::win::widen(plan.method);
    HINTERNET req = ::WinHttpOpenRequest(connection.get(), method.c_str(), address->target.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!req) {
      error = failure(::GetLastError());
      return nullptr;
    }
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    // Our peers answer each request on its own merits; nothing should ride along from an earlier answer.
    DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof(no_cookies));
    // These end a worker the caller has left (when closing the handle did not cut its call short); the
    // deadline itself is the caller's.
    ::WinHttpSetTimeouts(req, plan.connect_ms, plan.connect_ms, plan.total_ms, plan.total_ms);

    std::wstring headers = header_block(plan.headers);
    DWORD body_size = static_cast<DWORD>(plan.body.size());
    bool answered =
        call(req, [&] {
          return ::WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                      headers.empty() ? 0 : DWORD(-1),
                                      plan.body.empty() ? WINHTTP_NO_REQUEST_DATA : plan.body.data(), body_size,
                                      body_size, 0);
        }) &&
        call(req, [&] { return ::WinHttpReceiveResponse(req, nullptr); });
    DWORD code = 0;
    DWORD code_size = sizeof(code);
    if (answered && !::WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &code_size, WINHTTP_NO_HEADER_INDEX)) {
      error = failure(::GetLastError());
      answered = false;
    }
    if (!answered) {
      close(req);
      return nullptr;
    }
    status = static_cast<int>(code);
    return req;
  };

  [&] {
    InternetHandle connection;
    HINTERNET req = nullptr;
    Headers headers;
    for (int hop = 0;; ++hop) {
      req = exchange(connection);
      if (!req) return;
      headers = response_headers(req);
      bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      auto location = http_lines::find_header(headers, "Location");
      if (!plan.follow_redirects || !redirect || !location) break;
      close(req);
      if (hop == max_redirects) {
        error = HttpError{HttpErrorKind::Transfer, "Maximum (" + std::to_string(max_redirects) + ") redirects followed"};
        return;
      }
      std::string next = resolve_location(plan.url, *location);
      if (auto refusal = redirect_refusal(plan.url, next, plan.credentials)) {
        error = HttpError{HttpErrorKind::Connect, std::move(*refusal), 0, next};
        return;
      }
      // As libcurl does: a POST becomes a GET after 301, 302 and 303; credentials stay with their host.
      if (status == 303 ? plan.method != "HEAD" : (status != 307 && status != 308 && plan.method == "POST")) {
        plan.method = "GET";
        plan.body.clear();
      }
      auto before = address_of(plan.url);
      auto after = address_of(next);
      if (before && after && (before->host != after->host || before->port != after->port))
        std::erase_if(plan.headers, [](const auto& header) {
          Headers one{header};
          return http_lines::find_header(one, "Authorization") || http_lines::find_header(one, "Cookie");
        });
      plan.url = std::move(next);
    }

    ResponseHead head;
    head.status = status;
    head.headers = std::move(headers);
    head.content_length = http_lines::content_length(head.headers);
    head_made = true;
    {
      std::lock_guard lock(t->mutex);
      t->head = head;
      t->changed.notify_all();
    }

    // Asking what is there first and reading exactly that much hands each piece over as it arrives:
    // a larger read may wait for its buffer to fill (wine's does), which would hold back an event.
    uint64_t received = 0;
    std::string buffer;
    [&] {
      for (;;) {
        DWORD available = 0;
        if (!call(req, [&] { return ::WinHttpQueryDataAvailable(req, &available); })) return;
        if (available == 0) break;
        buffer.resize(available);
        DWORD read = 0;
        if (!call(req, [&] { return ::WinHttpReadData(req, buffer.data(), available, &read); })) return;
        if (read == 0) break;
        received += read;
        buffer.resize(read);
        std::unique_lock lock(t->mutex);
        t->queued += read;
        t->pieces.push_back(std::move(buffer));
        buffer.clear();
        t->changed.notify_all();
        t->changed.wait(lock, [&] { return t->abandoned || t->queued < read_ahead; });
        if (t->abandoned) return;
      }
      // A connection dropped partway through a body of announced length ends like a finished one here.
      bool bodiless = plan.method == "HEAD" || head.status == 204 || head.status == 304;
      if (!bodiless && head.content_length && received < *head.content_length)
        error = HttpError{HttpErrorKind::Transfer,
                          "transfer closed with " + std::to_string(*head.content_length - received) +
                              " bytes remaining to read",
                          head.status};
    }();
    close(req);
  }();

  std::lock_guard lock(t->mutex);
  t->finished = true;
  t->error = std::move(error);
  t->changed.notify_all();
}

}  // namespace

struct HttpClient::Pool {
  HINTERNET session = nullptr;
  ~Pool() {
    if (session) ::WinHttpCloseHandle(session);
  }
};

std::expected<HttpClient, std::string> HttpClient::create(ClientOptions options) {
  std::wstring agent = options.user_agent ? platform::win::widen(*options.user_agent) : std::wstring();
  const wchar_t* agent_or_none = options.user_agent ? agent.c_str() : nullptr;
  auto pool = std::make_shared<Pool>();
  // The system's proxy settings, as a browser would use them; older systems know only the default ones.
  pool->session = ::WinHttpOpen(agent_or_none, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
  if (!pool->session)
    pool->session = ::WinHttpOpen(agent_or_none, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (!pool->session) return std::unexpected("WinHTTP no pudo iniciarse: " + winhttp_text(::GetLastError()));
  return HttpClient(std::move(options), std::move(pool));
}

HttpResult<int> HttpClient::stream(const HttpRequest& request, const StreamHandlers& handlers) const {
  const std::atomic<bool>* abort = abort_.get();
  auto stop_asked = [&] { return (handlers.cancel && handlers.cancel->load()) || (abort && abort->load()); };
  if (abort && abort->load()) return std::unexpected(HttpError{HttpErrorKind::Cancelled, cancelled_text});

  const auto started = Clock::now();
  const auto allowed = request.timeout.value_or(options_.total_timeout);
  const auto deadline = request.open_ended ? Clock::time_point::max() : started + allowed;

  // Addresses come from settings and manifests: only the web's own schemes.
  std::string scheme = scheme_of(request.url);
  if (!is_web_scheme(scheme))
    return std::unexpected(HttpError{HttpErrorKind::Connect, "Protocol \"" + scheme + "\" not supported"});
  if (!address_of(request.url))
    return std::unexpected(HttpError{HttpErrorKind::Connect, text_of(ERROR_WINHTTP_INVALID_URL, "", 0)});

  Plan plan;
  plan.session_owner = pool_;
  plan.session = pool_->session;
  plan.url = request.url;
  plan.method = request.method;
  plan.headers = request.headers;
  if (request.body) plan.body = *request.body;
  plan.follow_redirects = options_.follow_redirects;
  plan.credentials = carries_credentials(request);
  plan.connect_ms = static_cast<int>(milliseconds_for_winhttp(options_.connect_timeout));
  // 0 tells WinHTTP to wait without limit: an open-ended stream ends only by the caller's cancel.
  plan.total_ms = request.open_ended ? 0 : static_cast<int>(milliseconds_for_winhttp(allowed));

  auto t = std::make_shared<Transfer>();
  try {
    std::thread(run_transfer, t, std::move(plan)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(HttpError{HttpErrorKind::Transfer, e.what()});
  }

  // A caller that can wake the wait (to look at `cancel`) lets a silent stream sleep until data, its
  // deadline or that call, instead of waking five times a second.
  const bool wakeable = static_cast<bool>(handlers.on_waker);
  struct WakerHandOff {
    const StreamHandlers& handlers;
    ~WakerHandOff() {
      if (handlers.on_waker) handlers.on_waker({});
    }
  } hand_off{handlers};
  if (wakeable)
    handlers.on_waker([t] {
      std::lock_guard lock(t->mutex);
      t->woken = true;
      t->changed.notify_all();
    });

  bool head_delivered = false;
  int status = 0;
  uint64_t received = 0;
  // Leaves the worker to finish alone; a call it is inside is cut short.
  auto give_up = [&](HttpErrorKind kind) {
    {
      std::lock_guard lock(t->mutex);
      t->abandoned = true;
      if (t->in_call) {
        ::WinHttpCloseHandle(t->in_call);
        t->closed_by_caller = true;
      }
      t->changed.notify_all();
    }
    std::string text =
        kind == HttpErrorKind::Cancelled
            ? std::string(cancelled_text)
            : "Operation timed out after " +
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()) +
                  " milliseconds with " + std::to_string(received) + " bytes received";
    return std::unexpected(HttpError{kind, std::move(text), head_delivered ? status : 0, std::nullopt,
                                     kind == HttpErrorKind::Timeout ? Cause::timed_out : Cause::unknown});
  };

  std::unique_lock lock(t->mutex);
  for (;;) {
    if (!head_delivered && t->head) {
      ResponseHead head = *t->head;
      status = head.status;
      head_delivered = true;
      lock.unlock();
      bool go_on = true;
      if (handlers.on_head) {
        try {
          go_on = handlers.on_head(head);
        } catch (...) {
          go_on = false;
        }
      }
      if (!go_on) return give_up(HttpErrorKind::Cancelled);
      lock.lock();
    }
    while (head_delivered && !t->pieces.empty()) {
      std::string piece = std::move(t->pieces.front());
      t->pieces.pop_front();
      t->queued -= piece.size();
      t->changed.notify_all();
      lock.unlock();
      received += piece.size();
      bool go_on = true;
      if (handlers.on_chunk) {
        try {
          go_on = handlers.on_chunk(piece);
        } catch (...) {
          go_on = false;
        }
      }
      if (!go_on) return give_up(HttpErrorKind::Cancelled);
      lock.lock();
    }
    if (t->finished && t->pieces.empty() && (head_delivered || !t->head)) {
      if (t->error) return std::unexpected(*t->error);
      return status;
    }
    lock.unlock();
    if (stop_asked()) return give_up(HttpErrorKind::Cancelled);
    auto now = Clock::now();
    if (now >= deadline) return give_up(HttpErrorKind::Timeout);
    lock.lock();
    auto ready = [&] {
      return (!head_delivered && t->head) || (head_delivered && !t->pieces.empty()) || t->finished || t->woken;
    };
    if (wakeable && deadline == Clock::time_point::max()) {
      t->changed.wait(lock, ready);
    } else {
      t->changed.wait_for(lock, wakeable ? deadline - now : std::min<Clock::duration>(check_every, deadline - now), ready);
    }
    t->woken = false;
  }
}

}  // namespace tekura
