/*
 * Carries tickets to printers over TCP and finds out which endpoints answer. An address is parsed
 * or resolved to numeric endpoints, tcp_connect() turns one into a TcpStream that owns the
 * descriptor, and send_all() followed by finish() delivers the data and waits for its
 * acknowledgement. TCP sockets start non-blocking so that poll() can bound the connecting, and a
 * connected stream goes back to blocking. System errors pass through failure(), which pairs a
 * Cause with the system's text. probe_endpoints() works apart from the streams, with many attempts
 * under way at once.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <cstring>

#include "platform/host_port.hpp"
#include "platform/tcp.hpp"

namespace tekura::platform {
namespace {

std::string system_text(int err) {
  // A send that hits SO_SNDTIMEO reports EAGAIN, whose text ("Resource temporarily unavailable")
  // would puzzle a user looking at a stuck printer.
  if (err == EAGAIN || err == EWOULDBLOCK) err = ETIMEDOUT;
  return std::strerror(err);
}

// EAGAIN counts as a timeout because a blocking send reports it when SO_SNDTIMEO runs out. A reset
// is grouped with a refusal.
Cause cause_of_errno(int err) {
  switch (err) {
    case ECONNREFUSED:
    case ECONNRESET: return Cause::refused;
    case ETIMEDOUT:
    case EAGAIN: return Cause::timed_out;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN: return Cause::unreachable;
    default: return Cause::unknown;
  }
}

// The system's text with what lies behind it.
std::unexpected<Error> failure(int err) { return fail_because(cause_of_errno(err), system_text(err)); }

struct SockAddr {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The text decides the family: IPv4 is tried first, then IPv6. A host name gives nullopt, as no
// lookup is made here.
std::optional<SockAddr> to_sockaddr(const IpEndpoint& endpoint) {
  SockAddr out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (inet_pton(AF_INET, endpoint.ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(endpoint.port);
    out.length = sizeof(sockaddr_in);
    return out;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (inet_pton(AF_INET6, endpoint.ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(endpoint.port);
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

// A family other than these two leaves the zeroed buffer alone and gives an empty string.
std::string ip_text(const sockaddr* addr) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buffer, sizeof buffer);
  } else if (addr->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buffer, sizeof buffer);
  }
  return buffer;
}

int open_nonblocking(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

}  // namespace

bool is_ip_address(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise. An in6_addr has
  // room for either family.
  std::string s(text);
  in6_addr buffer{};
  return inet_pton(AF_INET, s.c_str(), &buffer) == 1 || inet_pton(AF_INET6, s.c_str(), &buffer) == 1;
}

std::optional<IpEndpoint> parse_numeric_endpoint(std::string_view address) {
  auto parts = split_host_port(address);
  if (!parts) return std::nullopt;
  if (parts->bracketed) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, parts->host.c_str(), &v6) != 1) return std::nullopt;
  } else {
    in_addr v4{};
    if (inet_pton(AF_INET, parts->host.c_str(), &v4) != 1) return std::nullopt;
  }
  return IpEndpoint{parts->host, parts->port};
}

Result<std::vector<IpEndpoint>> resolve_endpoints(std::string_view address) {
  // A numeric address skips the resolver, so it never waits on DNS.
  if (auto numeric = parse_numeric_endpoint(address)) return std::vector<IpEndpoint>{*numeric};
  auto parts = split_host_port(address);
  if (!parts) return std::unexpected(parts.error());
  const std::string& host = parts->host;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // EAI_SYSTEM leaves the real cause in errno; the other codes get their text from gai_strerror().
  if (rc == EAI_SYSTEM) return failure(errno);
  if (rc != 0) return fail_because(Cause::name_not_found, gai_strerror(rc));
  std::vector<IpEndpoint> out;
  for (addrinfo* it = found; it; it = it->ai_next) {
    if (it->ai_family == AF_INET || it->ai_family == AF_INET6) out.push_back({ip_text(it->ai_addr), parts->port});
  }
  ::freeaddrinfo(found);
  return out;
}

// Closes the descriptor held so far and leaves other with -1, so that one stream alone closes the
// moved descriptor. Without the self check, close() would drop the very descriptor being moved.
TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    written_ = std::exchange(other.written_, 0);
  }
  return *this;
}

void TcpStream::close() {
  // fd_ becomes -1 before the system call runs, so closing again does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void TcpStream::abort() {
  if (fd_ < 0) return;
  // Lingering switched on with a time of zero makes close() drop unsent data and send a reset
  // instead of an orderly end.
  linger reset{1, 0};
  (void)::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close();
}

Result<void> TcpStream::set_no_delay() {
  int on = 1;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return failure(errno);
  return {};
}

Result<void> TcpStream::set_send_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  // 2500 ms becomes 2 s and 500000 microseconds. The kernel reads zero as no timeout at all.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return failure(errno);
  return {};
}

// send() may take only part of the span, so the loop goes on from sent. The send timeout bounds
// each call, not the whole span, and written_ also counts bytes accepted before a failure.
// Accepted means queued in the kernel; finish() is what learns whether the printer acknowledged
// them.
Result<void> TcpStream::send_all(std::span<const uint8_t> bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE, which would by
    // default end the process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    sent += static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  return {};
}

// Ends the sending side, then waits. Success needs nothing outstanding and either the peer's close
// or quiet gone by since then; an outstanding count that has not moved for stall is a timeout.
// With quiet at 500 ms and the last acknowledgement seen after 200 ms, a connection the printer
// keeps open succeeds at about 700 ms. The descriptor stays open for close() or abort().
Result<void> TcpStream::finish(std::chrono::milliseconds quiet, std::chrono::milliseconds stall) {
  using clock = std::chrono::steady_clock;
  // Ticket bytes the printer has not acknowledged yet. SIOCOUTQ counts our FIN too once the
  // shutdown queued it, and keeps its count after a reset; -1 when it cannot be read.
  auto unacknowledged_data = [&](bool fin_queued) {
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) return -1;
    // A count of 1 once the FIN is queued means that only the FIN is outstanding, so 0 bytes of
    // data.
    return std::max(0, queued - (fin_queued ? 1 : 0));
  };
  // A printer may end the connection with a reset once it has the ticket: every byte acknowledged
  // makes it a delivered ticket; anything still unacknowledged was dropped.
  auto after_reset = [&](int err, bool fin_queued) -> Result<void> {
    if ((err == ECONNRESET || err == EPIPE) && unacknowledged_data(fin_queued) == 0) return {};
    return failure(err);
  };
  auto pending_error = [&] {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so each error can be fetched only once. With nothing
    // pending after a failed shutdown, errno still holds the shutdown's own error.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err == 0) err = errno;
    return err;
  };
  // A reset that already arrived makes the shutdown fail with ENOTCONN; the reset is the real news.
  if (::shutdown(fd_, SHUT_WR) != 0) {
    int err = pending_error();
    return after_reset(err == ENOTCONN ? ECONNRESET : err, false);
  }
  auto last_progress = clock::now();
  // When every byte was last seen acknowledged; max while some are not (GCC cannot follow an optional here).
  clock::time_point all_acknowledged = clock::time_point::max();
  int last_unacknowledged = -1;
  bool peer_closed = false;
  for (;;) {
    // Bytes sent but not yet acknowledged by the printer (or not sent at all).
    int unacknowledged = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) unacknowledged = 0;
    auto now = clock::now();
    if (unacknowledged != last_unacknowledged) {
      last_unacknowledged = unacknowledged;
      last_progress = now;
    }
    std::chrono::milliseconds wait{};
    if (unacknowledged == 0) {
      if (peer_closed) return {};
      // Set once for a run of zero counts, so neither another pass nor data from the printer
      // restarts the quiet time.
      if (all_acknowledged == clock::time_point::max()) all_acknowledged = now;
      auto quiet_left = quiet - std::chrono::duration_cast<std::chrono::milliseconds>(now - all_acknowledged);
      if (quiet_left.count() <= 0) return {};
      wait = quiet_left;
    } else {
      all_acknowledged = clock::time_point::max();
      auto stall_left = stall - std::chrono::duration_cast<std::chrono::milliseconds>(now - last_progress);
      if (stall_left.count() <= 0) return failure(ETIMEDOUT);
      // Acknowledgements raise no event: look again shortly.
      wait = std::min(stall_left, std::chrono::milliseconds(5));
    }
    // The end of the stream leaves a socket readable for good, so POLLIN is asked for only until
    // the peer has closed.
    pollfd p{fd_, static_cast<short>(peer_closed ? 0 : POLLIN), 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(wait.count(), 1)));
    if (rc < 0 && errno != EINTR) return failure(errno);
    if (rc <= 0) continue;
    if (p.revents & POLLERR) return after_reset(pending_error(), true);
    if (peer_closed || !(p.revents & (POLLIN | POLLHUP))) continue;
    // The printer's answers are read and thrown away. Left unread they would keep poll() returning
    // at once, and closing a socket with unread data sends a reset.
    uint8_t discard[512];
    ssize_t n = ::recv(fd_, discard, sizeof discard, MSG_DONTWAIT);
    if (n == 0) peer_closed = true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return after_reset(errno, true);
  }
}

// Returns as soon as some bytes arrive, without waiting to fill the span; 0 means that the peer
// has ended its side. The deadline is fixed at entry, so interruptions do not extend the wait, and
// a zero timeout fails without reading.
Result<size_t> TcpStream::receive(std::span<uint8_t> into, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return failure(ETIMEDOUT);
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return failure(errno);
    if (rc == 0) return failure(ETIMEDOUT);
    // Without MSG_DONTWAIT, a false wake-up on a blocking stream could hold recv() past the
    // deadline.
    ssize_t n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    // Readiness without data (a spurious wake-up) just means waiting on.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    return failure(errno);
  }
}

Result<TcpStream> tcp_connect(const IpEndpoint& endpoint, std::chrono::milliseconds timeout) {
  auto addr = to_sockaddr(endpoint);
  if (!addr) return fail(std::strerror(EINVAL));
  TcpStream guard;
  int fd = open_nonblocking(addr->storage.ss_family);
  if (fd < 0) return failure(errno);
  // From here on, guard closes the descriptor on each early return.
  guard = TcpStream(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr->storage), addr->length) != 0) {
    if (errno != EINPROGRESS) return failure(errno);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return failure(ETIMEDOUT);
      pollfd p{fd, POLLOUT, 0};
      int rc = ::poll(&p, 1, static_cast<int>(left.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return failure(errno);
      if (rc == 0) return failure(ETIMEDOUT);
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Writable only tells that the attempt is over; SO_ERROR tells whether it connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return failure(errno);
    if (err != 0) return failure(err);
  }
  // Back to blocking: sends then wait, bounded by SO_SNDTIMEO.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failure(errno);
  return guard;
}

// Answers by position: element i is true when endpoints[i] accepted a connection, and an address
// that cannot be parsed stays false. At most max_open attempts are under way, each with its own
// timeout. With 254 silent hosts and max_open at 64 they run in about four rounds, so the call
// takes about four timeouts.
std::vector<bool> probe_endpoints(const std::vector<IpEndpoint>& endpoints, std::chrono::milliseconds timeout,
                                  size_t max_open) {
  using clock = std::chrono::steady_clock;
  // Six scans asked for at once from the panel would each take their share and together starve the
  // tickets of descriptors: they take turns instead.
  static std::mutex one_probe_at_a_time;
  std::lock_guard turn(one_probe_at_a_time);
  std::vector<bool> open(endpoints.size(), false);
  // With zero no attempt could start and the outer loop would never end.
  max_open = std::max<size_t>(max_open, 1);
  std::vector<pollfd> waiting;
  struct Attempt {
    size_t owner;
    clock::time_point deadline;
  };
  std::vector<Attempt> attempts;
  // Fills the gap with the last entry. Both vectors change together because waiting[i] and
  // attempts[i] describe the same attempt.
  auto drop = [&](size_t i) {
    ::close(waiting[i].fd);
    waiting[i] = waiting.back();
    waiting.pop_back();
    attempts[i] = attempts.back();
    attempts.pop_back();
  };
  size_t next = 0;
  while (next < endpoints.size() || !waiting.empty()) {
    for (; next < endpoints.size() && waiting.size() < max_open; ++next) {
      auto addr = to_sockaddr(endpoints[next]);
      if (!addr) continue;
      int fd = open_nonblocking(addr->storage.ss_family);
      if (fd < 0) {
        // Out of descriptors: try this one again once an attempt under way has ended.
        if ((errno == EMFILE || errno == ENFILE) && !waiting.empty()) break;
        continue;
      }
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr->storage), addr->length) == 0) {
        open[next] = true;
        ::close(fd);
      } else if (errno == EINPROGRESS) {
        waiting.push_back({fd, POLLOUT, 0});
        attempts.push_back({next, clock::now() + timeout});
      } else {
        ::close(fd);
      }
    }
    if (waiting.empty()) continue;
    auto now = clock::now();
    auto soonest = std::min_element(attempts.begin(), attempts.end(),
                                    [](const Attempt& a, const Attempt& b) { return a.deadline < b.deadline; })->deadline;
    // Rounded up, since rounding down would wake poll() just before the deadline and make the loop
    // spin until it passed.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(soonest - now, clock::duration::zero()));
    int rc = ::poll(waiting.data(), waiting.size(), static_cast<int>(wait.count()));
    if (rc < 0 && errno != EINTR) break;
    now = clock::now();
    // Goes backwards because drop(i) moves the last entry to i, and that one has already been
    // looked at. With A, B and C, dropping B puts C at index 1 after its own check, and A comes
    // next.
    for (size_t i = waiting.size(); i-- > 0;) {
      if (waiting[i].revents != 0) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(waiting[i].fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) open[attempts[i].owner] = true;
        drop(i);
      } else if (now >= attempts[i].deadline) {
        drop(i);
      }
    }
  }
  for (auto& p : waiting) ::close(p.fd);
  return open;
}

// Connecting a UDP socket sends no packet. The kernel only picks the route and with it the local
// address, which getsockname() then reads.
std::optional<std::string> own_ipv4_towards(std::string_view remote_ipv4) {
  auto remote = to_sockaddr({std::string(remote_ipv4), 80});
  if (!remote || remote->storage.ss_family != AF_INET) return std::nullopt;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  TcpStream closer(fd);  // only for the close
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote->storage), remote->length) != 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.ss_family != AF_INET) return std::nullopt;
  return ip_text(reinterpret_cast<const sockaddr*>(&local));
}

}  // namespace tekura::platform
