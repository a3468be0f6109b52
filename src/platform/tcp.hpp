// Plain TCP for talking to printers: name resolution, timed connects, timed sends, mass probing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace tekura::platform {

// A resolved address: an IP literal (v4 dotted or v6) and a port.
struct IpEndpoint {
  std::string ip;
  uint16_t port = 0;
  bool operator==(const IpEndpoint&) const = default;
};

// Parses "a.b.c.d:port" or "[v6]:port" without any lookup.
std::optional<IpEndpoint> parse_numeric_endpoint(std::string_view address);

bool is_ip_address(std::string_view text);

// "host:port": numeric addresses directly, otherwise the text before the last ':' through the
// system resolver. Failure carries the resolver's (or port parser's) text as its message.
Result<std::vector<IpEndpoint>> resolve_endpoints(std::string_view address);

class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(int fd) : fd_(fd) {}
  TcpStream(TcpStream&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), written_(std::exchange(other.written_, 0)) {}
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream() { close(); }

  // Failures carry the system error text as their message.
  Result<void> set_no_delay();
  Result<void> set_send_timeout(std::chrono::milliseconds timeout);
  // Keeps writing after partial writes until every byte is out.
  Result<void> send_all(std::span<const uint8_t> bytes);
  // A send that returned only put the bytes in this machine's buffers. Half-closes the connection
  // (the printer sees where the ticket ends, as with any raw port 9100 client) and waits until the
  // printer has taken it: it has acknowledged every byte and then closes its side, resets the
  // connection (many printers end that way) or lets `quiet` pass. Fails when the printer resets
  // the connection before acknowledging every byte (it dropped part of the ticket) or acknowledges
  // nothing more for `stall`. Back-channel bytes the printer sends are discarded. Where the system
  // cannot tell what the printer acknowledged, a reset always fails.
  Result<void> finish(std::chrono::milliseconds quiet, std::chrono::milliseconds stall);
  // Waits up to `timeout` for bytes from the peer and takes what has arrived, at most `into.size()`.
  // 0 means the peer closed its side; a wait that runs out fails with the system's timeout text.
  Result<size_t> receive(std::span<uint8_t> into, std::chrono::milliseconds timeout);
  void close();
  // Ends the connection with a reset (linger on, 0 s): what still waits in this machine's buffers
  // is thrown away instead of delivered later. After a failed or unconfirmed ticket a graceful
  // close would let the system go on sending it, and a printer that reads again would print it
  // whole, after the agent had moved it elsewhere or reported it failed.
  void abort();

 private:
  int fd_ = -1;
  // Bytes handed to the system so far: where it counts what was sent and acknowledged instead of
  // what waits, this is what that count is held against.
  uint64_t written_ = 0;
};

// Blocking connect that gives up after `timeout`; the failure message is the system error text.
Result<TcpStream> tcp_connect(const IpEndpoint& endpoint, std::chrono::milliseconds timeout);

// Tells, per endpoint and in the same order, whether a TCP connection opened within `timeout`.
// At most `max_open` attempts are open at a time, the next one starting as soon as one ends, so a
// scan never takes the descriptors that tickets and status checks need beside it. Connections are
// closed at once; nothing is sent. Unparsable endpoints count as closed. When descriptors run
// short anyway, fewer attempts run at once: the answer never depends on the process's file limit.
// The share holds for the whole process: probes asked for at the same time run one after another.
std::vector<bool> probe_endpoints(const std::vector<IpEndpoint>& endpoints, std::chrono::milliseconds timeout,
                                  size_t max_open);

// This machine's IPv4 address on the route towards `remote_ipv4` (a UDP connect sends nothing).
std::optional<std::string> own_ipv4_towards(std::string_view remote_ipv4);

}  // namespace tekura::platform
