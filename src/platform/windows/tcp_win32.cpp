// Winsock behind the TCP interface. Sockets are kept in the interface's int: Windows gives socket
// handles that fit in 32 bits (it shares them with 32-bit processes), and INVALID_SOCKET narrows to -1.
//
// fd_set is a counted array on Windows, so a larger FD_SETSIZE is honoured; it bounds one probing
// round, like the file limit does on Linux.
#define FD_SETSIZE 1024
// SIO_TCP_INFO and TCP_INFO_v0 are declared for Windows 10 1703 and later only; the call is made at
// run time and a system without it is handled, so the program still runs on earlier ones.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <algorithm>
#include <mutex>
#include <climits>

#include "platform/host_port.hpp"
#include "platform/tcp.hpp"
#include "platform/windows/wide_text.hpp"

namespace tekura::platform {
namespace {

SOCKET as_socket(int fd) {
  return static_cast<SOCKET>(static_cast<intptr_t>(fd));
}
int as_fd(SOCKET s) {
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

// Winsock is started once, on first use, and left running: it ends with the process.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::string system_text(int err) {
  // A send that hits SO_SNDTIMEO or a non-blocking call that would wait must read as the timeout it
  // is to a user looking at a stuck printer.
  if (err == WSAEWOULDBLOCK) err = WSAETIMEDOUT;
  std::string text = win::error_text(static_cast<DWORD>(err));
  if (!text.starts_with("error ")) return text;
  // Systems without the message text (wine has none for several) get the words the Linux build shows.
  switch (err) {
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAECONNABORTED:
      return "Software caused connection abort";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAENETUNREACH:
      return "Network is unreachable";
    default:
      return text;
  }
}
Cause cause_of_wsa(int err) {
  switch (err) {
    case WSAECONNREFUSED:
    case WSAECONNRESET: return Cause::refused;
    case WSAETIMEDOUT:
    case WSAEWOULDBLOCK: return Cause::timed_out;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN: return Cause::unreachable;
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSANO_DATA: return Cause::name_not_found;
    default: return Cause::unknown;
  }
}

// The system's text with what lies behind it.
std::unexpected<Error> failure(int err) { return fail_because(cause_of_wsa(err), system_text(err)); }

struct SockAddr {
  sockaddr_storage storage{};
  int length = 0;
};

std::optional<SockAddr> to_sockaddr(const IpEndpoint& endpoint) {
  SockAddr out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (::inet_pton(AF_INET, endpoint.ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(endpoint.port);
    out.length = sizeof(sockaddr_in);
    return out;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (::inet_pton(AF_INET6, endpoint.ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(endpoint.port);
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

std::string ip_text(const sockaddr* addr) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buffer, sizeof buffer);
  } else if (addr->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buffer, sizeof buffer);
  }
  return buffer;
}

// Not inherited by the programs we start (the updater's swap, an installer): a socket held open by
// a child would keep a printer connection alive after we close it. SO_SNDTIMEO only works on
// sockets made with the overlapped flag.
SOCKET open_socket(int family, int type, int protocol) {
  return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool set_blocking(SOCKET s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

int pending_error(SOCKET s) {
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return ::WSAGetLastError();
  return err;
}

timeval to_timeval(std::chrono::milliseconds wait) {
  auto ms = std::max<int64_t>(wait.count(), 0);
  timeval tv{};
  tv.tv_sec = static_cast<long>(ms / 1000);
  tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
  return tv;
}

std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

// Waits for `s` to become readable (or report an error) within `wait`: 1 ready, 0 timed out, -1 failed.
int wait_readable(SOCKET s, std::chrono::milliseconds wait) {
  fd_set readable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&failed);
  FD_SET(s, &readable);
  FD_SET(s, &failed);
  timeval tv = to_timeval(wait);
  int rc = ::select(0, &readable, nullptr, &failed, &tv);
  return rc < 0 ? -1 : rc > 0 ? 1 : 0;
}

}  // namespace

bool is_ip_address(std::string_view text) {
  if (!winsock_ready()) return false;
  std::string s(text);
  in6_addr buffer{};
  return ::inet_pton(AF_INET, s.c_str(), &buffer) == 1 || ::inet_pton(AF_INET6, s.c_str(), &buffer) == 1;
}

std::optional<IpEndpoint> parse_numeric_endpoint(std::string_view address) {
  if (!winsock_ready()) return std::nullopt;
  auto parts = split_host_port(address);
  if (!parts) return std::nullopt;
  if (parts->bracketed) {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, parts->host.c_str(), &v6) != 1) return std::nullopt;
  } else {
    in_addr v4{};
    if (::inet_pton(AF_INET, parts->host.c_str(), &v4) != 1) return std::nullopt;
  }
  return IpEndpoint{parts->host, parts->port};
}

Result<std::vector<IpEndpoint>> resolve_endpoints(std::string_view address) {
  if (!winsock_ready()) return failure(::WSAGetLastError());
  if (auto numeric = parse_numeric_endpoint(address)) return std::vector<IpEndpoint>{*numeric};
  auto parts = split_host_port(address);
  if (!parts) return std::unexpected(parts.error());
  const std::string& host = parts->host;

  // The wide form takes host names with accents as typed; the resolver applies IDN rules itself.
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  int rc = ::GetAddrInfoW(win::widen(host).c_str(), nullptr, &hints, &found);
  if (rc != 0) return failure(rc);
  std::vector<IpEndpoint> out;
  for (ADDRINFOW* it = found; it; it = it->ai_next) {
    if (it->ai_family == AF_INET || it->ai_family == AF_INET6) out.push_back({ip_text(it->ai_addr), parts->port});
  }
  ::FreeAddrInfoW(found);
  return out;
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    written_ = std::exchange(other.written_, 0);
  }
  return *this;
}

void TcpStream::close() {
  if (fd_ >= 0) ::closesocket(as_socket(std::exchange(fd_, -1)));
}

void TcpStream::abort() {
  if (fd_ < 0) return;
  // Winsock's linger takes u_short fields; on with 0 s makes closesocket send a reset at once.
  LINGER reset{1, 0};
  (void)::setsockopt(as_socket(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
  close();
}

Result<void> TcpStream::set_no_delay() {
  BOOL on = TRUE;
  if (::setsockopt(as_socket(fd_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return failure(::WSAGetLastError());
  return {};
}

Result<void> TcpStream::set_send_timeout(std::chrono::milliseconds timeout) {
  // Winsock takes milliseconds as a DWORD; 0 means no limit, as it does on Linux.
  DWORD ms = static_cast<DWORD>(std::clamp<int64_t>(timeout.count(), 0, MAXDWORD));
  if (::setsockopt(as_socket(fd_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0)
    return failure(::WSAGetLastError());
  return {};
}

Result<void> TcpStream::send_all(std::span<const uint8_t> bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    int chunk = static_cast<int>(std::min<size_t>(bytes.size() - sent, INT_MAX));
    int n = ::send(as_socket(fd_), reinterpret_cast<const char*>(bytes.data() + sent), chunk, 0);
    if (n == SOCKET_ERROR) return failure(::WSAGetLastError());
    sent += static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  return {};
}

namespace {

// Whether the printer has acknowledged all `written` bytes, where the system tells: SIO_TCP_INFO
// (Windows 10 1703 and later) counts what was sent and what is still in flight. Nothing where it
// does not (older systems, wine). Retransmitted bytes count once; a system that counts them apart
// only makes this say "not yet" more often.
std::optional<bool> everything_acknowledged(SOCKET s, uint64_t written) {
  DWORD version = 0;
  TCP_INFO_v0 info{};
  DWORD got = 0;
  if (::WSAIoctl(s, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &got, nullptr, nullptr) != 0 ||
      got < sizeof info)
    return std::nullopt;
  return info.BytesInFlight == 0 && info.BytesOut >= written + info.BytesRetrans;
}

}  // namespace

// The wait is for the printer's own close, for `quiet` to pass from the half-close, or for a reset
// once the system has said that every byte was acknowledged (many printers end that way). Without
// that count a reset always fails. `stall` would bound a printer that stops acknowledging; without
// the count it cannot be told from a quiet one, and the quiet wait is the shorter of the two.
Result<void> TcpStream::finish(std::chrono::milliseconds quiet, std::chrono::milliseconds stall) {
  (void)stall;
  SOCKET s = as_socket(fd_);
  // Acknowledgements do not un-happen: once seen, a later reset is the printer's way of ending.
  bool seen_all_acknowledged = false;
  auto look = [&] {
    if (!seen_all_acknowledged) seen_all_acknowledged = everything_acknowledged(s, written_).value_or(false);
  };
  auto after_reset = [&](int err) -> Result<void> {
    look();
    if (err == WSAECONNRESET && seen_all_acknowledged) return {};
    return failure(err);
  };
  look();
  if (::shutdown(s, SD_SEND) != 0) {
    // A reset that already arrived makes the shutdown fail with WSAENOTCONN; the reset is the news.
    int err = pending_error(s);
    if (err == 0) err = ::WSAGetLastError();
    return after_reset(err == WSAENOTCONN ? WSAECONNRESET : err);
  }
  // With a count to look at, it is looked at in short slices; without one the wait is one piece.
  const bool counted = everything_acknowledged(s, written_).has_value();
  auto deadline = std::chrono::steady_clock::now() + quiet;
  for (;;) {
    auto left = left_until(deadline);
    if (left.count() <= 0) return {};
    int ready = wait_readable(s, counted ? std::min(left, std::chrono::milliseconds(5)) : left);
    if (ready < 0) return after_reset(::WSAGetLastError());
    if (ready == 0) {
      look();
      if (!counted) return {};
      continue;
    }
    // Readable: back-channel bytes (discarded), the printer's close (0), or a reset (an error).
    char discard[512];
    int n = ::recv(s, discard, sizeof discard, 0);
    if (n == 0) return {};
    if (n == SOCKET_ERROR) {
      int err = ::WSAGetLastError();
      if (err == WSAEWOULDBLOCK || err == WSAEINTR) continue;
      return after_reset(err);
    }
  }
}

Result<size_t> TcpStream::receive(std::span<uint8_t> into, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  SOCKET s = as_socket(fd_);
  int size = static_cast<int>(std::min<size_t>(into.size(), INT_MAX));
  for (;;) {
    auto left = left_until(deadline);
    if (left.count() <= 0) return failure(WSAETIMEDOUT);
    int ready = wait_readable(s, left);
    if (ready < 0) return failure(::WSAGetLastError());
    if (ready == 0) return failure(WSAETIMEDOUT);
    // The socket blocks (sends rely on SO_SNDTIMEO), so the read is made non-blocking just for now:
    // a readiness that vanished must not turn into an unbounded wait.
    if (!set_blocking(s, false)) return failure(::WSAGetLastError());
    int n = ::recv(s, reinterpret_cast<char*>(into.data()), size, 0);
    int err = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
    set_blocking(s, true);
    if (n >= 0) return static_cast<size_t>(n);
    if (err == WSAEWOULDBLOCK || err == WSAEINTR) continue;
    return failure(err);
  }
}

Result<TcpStream> tcp_connect(const IpEndpoint& endpoint, std::chrono::milliseconds timeout) {
  if (!winsock_ready()) return failure(::WSAGetLastError());
  auto addr = to_sockaddr(endpoint);
  if (!addr) return failure(WSAEINVAL);
  SOCKET s = open_socket(addr->storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return failure(::WSAGetLastError());
  TcpStream guard(as_fd(s));
  if (!set_blocking(s, false)) return failure(::WSAGetLastError());
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr->storage), addr->length) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return failure(::WSAGetLastError());
    // Windows reports a refused or failed connect in the exception set, never as writable.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv = to_timeval(timeout);
    int rc = ::select(0, nullptr, &writable, &failed, &tv);
    if (rc < 0) return failure(::WSAGetLastError());
    if (rc == 0) return failure(WSAETIMEDOUT);
    if (int err = pending_error(s); err != 0) return failure(err);
    if (!FD_ISSET(s, &writable)) return failure(WSAECONNREFUSED);
  }
  // Back to blocking: sends then wait, bounded by SO_SNDTIMEO.
  if (!set_blocking(s, true)) return failure(::WSAGetLastError());
  return guard;
}

std::vector<bool> probe_endpoints(const std::vector<IpEndpoint>& endpoints, std::chrono::milliseconds timeout,
                                  size_t max_open) {
  using clock = std::chrono::steady_clock;
  // Six scans asked for at once from the panel would each take their share and together starve the
  // tickets of descriptors: they take turns instead.
  static std::mutex one_probe_at_a_time;
  std::lock_guard turn(one_probe_at_a_time);
  std::vector<bool> open(endpoints.size(), false);
  if (!winsock_ready()) return open;
  // One select takes at most FD_SETSIZE sockets.
  max_open = std::clamp<size_t>(max_open, 1, FD_SETSIZE);
  struct Attempt {
    SOCKET socket;
    size_t owner;
    clock::time_point deadline;
  };
  std::vector<Attempt> waiting;
  size_t next = 0;
  while (next < endpoints.size() || !waiting.empty()) {
    for (; next < endpoints.size() && waiting.size() < max_open; ++next) {
      auto addr = to_sockaddr(endpoints[next]);
      if (!addr) continue;
      SOCKET s = open_socket(addr->storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
      if (s == INVALID_SOCKET) {
        // Out of sockets: try this one again once an attempt under way has ended.
        if (::WSAGetLastError() == WSAENOBUFS && !waiting.empty()) break;
        continue;
      }
      if (!set_blocking(s, false)) {
        ::closesocket(s);
        continue;
      }
      if (::connect(s, reinterpret_cast<const sockaddr*>(&addr->storage), addr->length) == 0) {
        open[next] = true;
        ::closesocket(s);
      } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
        waiting.push_back({s, next, clock::now() + timeout});
      } else {
        ::closesocket(s);
      }
    }
    if (waiting.empty()) continue;
    auto soonest = std::min_element(waiting.begin(), waiting.end(), [](const Attempt& a, const Attempt& b) {
                     return a.deadline < b.deadline;
                   })->deadline;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (const auto& a : waiting) {
      FD_SET(a.socket, &writable);
      FD_SET(a.socket, &failed);
    }
    // Windows reports a refused or failed connect in the exception set, never as writable.
    timeval tv = to_timeval(std::max(left_until(soonest), std::chrono::milliseconds(0)));
    int rc = ::select(0, nullptr, &writable, &failed, &tv);
    if (rc < 0) break;
    auto now = clock::now();
    std::erase_if(waiting, [&](const Attempt& a) {
      bool connected = FD_ISSET(a.socket, &writable);
      bool ended = connected || FD_ISSET(a.socket, &failed) || now >= a.deadline;
      if (!ended) return false;
      if (connected && pending_error(a.socket) == 0) open[a.owner] = true;
      ::closesocket(a.socket);
      return true;
    });
  }
  for (const auto& a : waiting) ::closesocket(a.socket);
  return open;
}

std::optional<std::string> own_ipv4_towards(std::string_view remote_ipv4) {
  if (!winsock_ready()) return std::nullopt;
  auto remote = to_sockaddr({std::string(remote_ipv4), 80});
  if (!remote || remote->storage.ss_family != AF_INET) return std::nullopt;
  SOCKET s = open_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return std::nullopt;
  TcpStream closer(as_fd(s));  // only for the close
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&remote->storage), remote->length) != 0) return std::nullopt;
  sockaddr_storage local{};
  int len = sizeof local;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.ss_family != AF_INET)
    return std::nullopt;
  return ip_text(reinterpret_cast<const sockaddr*>(&local));
}

}  // namespace tekura::platform
