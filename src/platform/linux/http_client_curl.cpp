// The HTTP client on libcurl.
#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http_client.hpp"
#include "platform/http_header_lines.hpp"

namespace tekura {
namespace {

using http_lines::find_header;
using http_lines::strip_line;

// The local static runs curl_global_init once, even when several threads get here together, and
// keeps its result: a failure is remembered too, so every later create fails the same way.
bool global_init_ok() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// Everything one transfer needs inside libcurl's callbacks.
struct Transfer {
  // Borrowed: the guard in stream owns the handle and cleans it up.
  CURL* easy = nullptr;
  bool follow_redirects = true;
  bool credentials = false;                  // carries_credentials(request)
  std::optional<std::string> refused;        // why a redirect was not followed (redirect_refusal)
  std::string refused_to;                    // and where it led
  const StreamHandlers* handlers = nullptr;  // null: collect the body into `collected`
  const std::atomic<bool>* abort = nullptr;    // the client's own abort flag
  std::string collected;
  Headers block;  // headers of the response block being read (redirects and 1xx start new ones)
  ResponseHead head;
  // Set on the first deliver_head. stream also reads it to know whether an error can carry an HTTP
  // status.
  bool head_sent = false;
  // Set when a handler returns false or throws, or when a stop flag is seen. libcurl only reports
  // that a callback broke off the transfer, so stream needs this to tell a cancellation from a
  // network failure.
  bool cancelled = false;

  // Runs its work once per transfer, whoever comes first: the blank line that ends the final
  // header block, the first body bytes, or the end of stream. Later calls return true at once, so
  // callers need not check.
  bool deliver_head() {
    if (head_sent) return true;
    head_sent = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.status = static_cast<int>(code);
    head.headers = block;
    head.content_length = http_lines::content_length(block);
    if (handlers && handlers->on_head) {
      // libcurl's C code is on the stack here and an exception must not unwind through it, so a
      // throw becomes a cancellation.
      try {
        if (!handlers->on_head(head)) cancelled = true;
      } catch (...) {
        cancelled = true;
      }
    }
    return !cancelled;
  }

  // A block that libcurl answers itself (1xx, a redirect it follows) is not the caller's answer.
  bool block_is_final() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return false;
    // A redirect code without a Location gives libcurl nowhere to go, so a bare 302 is the
    // caller's answer; so is any redirect when following is off.
    return !(follow_redirects && is_redirect(code) && find_header(block, "Location"));
  }

  static bool is_redirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

  // Checked before libcurl goes on to the next address, which it would otherwise follow unasked.
  bool redirect_allowed() {
    // True means carry on, which includes every block that is not a redirect to follow. False
    // leaves the reason in `refused` for stream to report.
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    auto location = find_header(block, "Location");
    if (!follow_redirects || !is_redirect(code) || !location) return true;
    const char* current = nullptr;
    // This string belongs to the easy handle and must not be freed, unlike `next` below, which
    // curl_url_get allocates.
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
    // Resolved the way libcurl will resolve it, against the address that answered.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    char* next = nullptr;
    // Setting a URL over one already held resolves it as relative: on the path /x/y, a Location of
    // "z" gives /x/z. CURLU_NON_SUPPORT_SCHEME lets an unknown scheme through the parser, so that
    // redirect_refusal judges it with the full address in hand.
    if (url && current && curl_url_set(url.get(), CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(url.get(), CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_URL, &next, 0) == CURLUE_OK) {
      refused = redirect_refusal(current, next, credentials);
      // Copied before curl_free releases the text.
      if (refused) refused_to = next;
      curl_free(next);
    } else {
      // An address that cannot be resolved cannot be judged either, so it is refused, with the raw
      // Location kept for the error.
      refused = "redirección rechazada: dirección no válida en Location";
      refused_to = *location;
    }
    return !refused;
  }
};

// libcurl calls this once per header line. A status line starts a new block and the blank line
// closes it, which is the first moment when all its headers are known. Returning anything but the
// full size makes libcurl abort the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->block.clear();
  } else if (strip_line(line).empty()) {
    // Must come before the head is delivered: a refused redirect ends as an error and never
    // reaches on_head.
    if (!t->redirect_allowed()) return 0;
    if (t->block_is_final() && !t->deliver_head()) return 0;
  } else if (auto header = http_lines::parse_header_line(line)) {
    t->block.push_back(std::move(*header));
  }
  return size * count;
}

// Either collects the bytes or hands them to on_chunk as they arrive. The view passed on is only
// valid during the call, since libcurl reuses its buffer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->deliver_head()) return 0;
  if (!t->handlers) {
    t->collected.append(data, n);
    return n;
  }
  // A caller without on_chunk does not want the body: it is dropped but reported as consumed, so
  // the transfer runs to its end.
  if (!t->handlers->on_chunk) return n;
  try {
    if (!t->handlers->on_chunk(std::string_view(data, n))) {
      t->cancelled = true;
      return 0;
    }
  } catch (...) {
    t->cancelled = true;
    return 0;
  }
  return n;
}

// Two independent flags, either of which may be absent: the request's own cancel and the
// client-wide abort.
bool should_stop(const Transfer& t) {
  return (t.handlers && t.handlers->cancel && t.handlers->cancel->load()) || (t.abort && t.abort->load());
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (should_stop(*t)) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

// curl_easy_perform in the multi interface's own terms, so the wait can be woken from outside:
// easy_perform looks at its transfer at least once a second, which an idle agent with its stream
// open would pay all day.
CURLcode perform_wakeable(CURL* easy, Transfer& t, const StreamHandlers& handlers) {
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_guard(multi, &curl_multi_cleanup);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  // The waker holds a bare pointer to `multi`, so it must be withdrawn before the guard cleans
  // that up. From here on the loop leaves by break, never by return, to reach the withdrawal
  // below. curl_multi_wakeup is the one multi call allowed from another thread.
  handlers.on_waker([multi] { curl_multi_wakeup(multi); });
  CURLcode rc = CURLE_OK;
  for (int running = 1;;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      CURLMsg* done = curl_multi_info_read(multi, &queued);
      // curl_multi_perform only says whether the machinery worked; how the transfer itself ended
      // comes in this message.
      rc = done && done->msg == CURLMSG_DONE ? done->data.result : CURLE_OK;
      break;
    }
    // Checked after each perform and before each wait. Whoever sets a flag must do so before
    // calling the waker, so that the loop finds it set when the poll returns.
    if (should_stop(t)) {
      t.cancelled = true;
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Bounded by curl's own timers (connect limit, total deadline) when they come sooner.
    if (curl_multi_poll(multi, nullptr, 0, 60'000, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  // Withdraw the waker first, then detach the handle, and only then let the guard destroy `multi`.
  handlers.on_waker({});
  curl_multi_remove_handle(multi, easy);
  return rc;
}

// Connect groups the failures that come before any exchange of HTTP, a malformed address included;
// whatever is not listed counts as Transfer.
HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpErrorKind::Connect;
    default:
      return HttpErrorKind::Transfer;
  }
}

// Finer than kind_of, and reported beside it: an unresolved host is Connect with name_not_found,
// while a malformed URL is Connect with unknown.
Cause cause_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Cause::timed_out;
    case CURLE_COULDNT_CONNECT: return Cause::refused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Cause::name_not_found;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return Cause::certificate;
    default: return Cause::unknown;
  }
}

}  // namespace

// Holds what transfers share, with one mutex for each kind of data, so that a DNS lookup does not
// wait for the connection cache.
struct HttpClient::Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Pool() {
    if (share) curl_share_cleanup(share);
  }
  // The access argument is ignored: shared and exclusive requests both take the mutex exclusively.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

std::expected<HttpClient, std::string> HttpClient::create(ClientOptions options) {
  if (!global_init_ok()) return std::unexpected("libcurl no pudo inicializarse");
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return std::unexpected("libcurl sin soporte TLS");
  auto pool = std::make_shared<Pool>();
  pool->share = curl_share_init();
  if (!pool->share) return std::unexpected("curl_share_init falló");
  curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, &Pool::lock);
  curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
  // The raw pointer stays good when the shared_ptr moves into the client, because the Pool itself
  // does not move on the heap.
  curl_share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get());
  // Sharing these three lets a later request reuse an open connection, a resolved name or a TLS
  // session, although each stream call makes a new easy handle.
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (CURLSHcode rc = curl_share_setopt(pool->share, CURLSHOPT_SHARE, data); rc != CURLSHE_OK)
      return std::unexpected(std::string(curl_share_strerror(rc)));
  }
  return HttpClient(std::move(options), std::move(pool));
}

// Blocks until the transfer ends. Any HTTP status is a success here, so a 404 comes back as the
// value 404; the error side is for refusals, cancellations and transport failures.
HttpResult<int> HttpClient::stream(const HttpRequest& request, const StreamHandlers& handlers) const {
  CURL* easy = curl_easy_init();
  if (!easy) return std::unexpected(HttpError{HttpErrorKind::Transfer, "curl_easy_init falló"});
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_guard(easy, &curl_easy_cleanup);

  Transfer t;
  t.easy = easy;
  t.follow_redirects = options_.follow_redirects;
  t.credentials = carries_credentials(request);
  t.handlers = &handlers;
  t.abort = abort_.get();
  // A client already aborted gives up before touching the network.
  if (t.abort && t.abort->load()) return std::unexpected(HttpError{HttpErrorKind::Cancelled, "transferencia cancelada"});

  // Starts zeroed so that an empty first byte later means libcurl wrote no message of its own.
  std::array<char, CURL_ERROR_SIZE> error_text{};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(easy, CURLOPT_SHARE, pool_->share);
  // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Addresses come from settings and manifests: only the web's own schemes, before and after redirects.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  // 0: no total deadline.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   request.open_ended ? 0L : static_cast<long>(request.timeout.value_or(options_.total_timeout).count()));
  if (options_.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent->c_str());

  if (request.body) {
    // The explicit size lets the body contain zero bytes. POSTFIELDS keeps the pointer without
    // copying, so request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    // POSTFIELDS already makes the request a POST; any other method only replaces the word sent.
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    // Not a custom method name: with that alone libcurl would wait for a body that a HEAD response
    // never has.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers)
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  // libcurl would otherwise wait for a "100 Continue" before larger bodies; our peers never send one.
  header_list = curl_slist_append(header_list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_guard(header_list, &curl_slist_free_all);
  // libcurl keeps this pointer too, so the guard holds the list until stream returns.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  // The progress callback is off by default; without this on_progress would never see a stop flag.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = handlers.on_waker ? perform_wakeable(easy, t, handlers) : curl_easy_perform(easy);
  if (rc != CURLE_OK) {
    // A refusal and a cancellation both surface as a generic callback error, so they are looked at
    // before rc is translated.
    if (t.refused) return std::unexpected(HttpError{HttpErrorKind::Connect, std::move(*t.refused), 0, t.refused_to});
    int status = t.head_sent ? t.head.status : 0;
    if (t.cancelled) return std::unexpected(HttpError{HttpErrorKind::Cancelled, "transferencia cancelada", status});
    std::string text = error_text[0] ? std::string(error_text.data()) : std::string(curl_easy_strerror(rc));
    return std::unexpected(HttpError{kind_of(rc), std::move(text), status, std::nullopt, cause_of(rc)});
  }
  // A response without a body never reached the body callback.
  if (!t.deliver_head()) return std::unexpected(HttpError{HttpErrorKind::Cancelled, "transferencia cancelada"});
  return t.head.status;
}

}  // namespace tekura
