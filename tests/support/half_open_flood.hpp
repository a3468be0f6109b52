// A flood of connections to a panel server, as any local process could send without the token:
// from many addresses of 127.0.0.0/8, each connection sends the start of a request and never the
// rest (or nothing at all, or a whole request that earns a refusal, then stays open), and is opened
// again as soon as the server closes it. Runs on its own thread.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace tekura::testing {

class HalfOpenFlood {
 public:
  struct Options {
    int sockets = 1500;  // more than the 1,024 descriptors a process often may hold
    // Sources 127.0.0.<first_address> onwards, `addresses` of them, round robin.
    int first_address = 2;
    int addresses = 200;
    // Between the server closing a connection and its reopening.
    std::chrono::milliseconds reopen_after{5};
    // What each connection sends before it waits for the server to close it.
    enum class Sends { half_request, nothing, refused_request } sends = Sends::half_request;
  };

  HalfOpenFlood(uint16_t port, Options options) : port_(port), options_(options), sent_(what_is_sent(port, options.sends)) {
    // The coroutines are made inside co_spawn, not here (see half_open_client).
    for (int i = 0; i < options_.sockets; ++i)
      asio::co_spawn(io_, [this] { return half_open_client(); }, asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HalfOpenFlood() {
    io_.stop();
    thread_.join();
  }
  HalfOpenFlood(const HalfOpenFlood&) = delete;
  HalfOpenFlood& operator=(const HalfOpenFlood&) = delete;

  // Connections the server accepted (or at least the system did for it) and still holds.
  int open() const { return open_; }
  uint64_t connected() const { return connected_; }
  uint64_t closed_by_server() const { return closed_; }

 private:
  using tcp = asio::ip::tcp;

  auto redirect(std::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

  // Not inlined: g++ 12 otherwise mistakes the inlined frame allocation for a mismatched new/delete.
  [[gnu::noinline]] asio::awaitable<void> half_open_client() {
    int index = next_index_++;  // only the io thread runs these
    const std::string& half = sent_;
    tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port_);
    asio::ip::address_v4::bytes_type source{127, 0, 0,
                                            static_cast<unsigned char>(options_.first_address + index % options_.addresses)};
    tcp::endpoint local(asio::ip::address_v4(source), 0);
    for (;;) {
      tcp::socket socket(io_);
      std::error_code ec;
      socket.open(tcp::v4(), ec);
      if (!ec) socket.bind(local, ec);
      if (!ec) co_await socket.async_connect(server, redirect(ec));
      bool got_in = !ec;
      if (got_in) {
        ++connected_;
        ++open_;
        if (!half.empty()) co_await asio::async_write(socket, asio::buffer(half), redirect(ec));
        char byte[512];
        while (!ec) co_await socket.async_read_some(asio::buffer(byte), redirect(ec));  // until the server closes
        --open_;
        ++closed_;
      }
      // A connect that failed (the server's backlog full) waits longer, so the flood does not spin.
      asio::steady_timer timer(io_, got_in ? options_.reopen_after : std::chrono::milliseconds(50));
      std::error_code waited;
      co_await timer.async_wait(redirect(waited));
    }
  }

  static std::string what_is_sent(uint16_t port, Options::Sends sends) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    switch (sends) {
      case Options::Sends::nothing: return "";
      case Options::Sends::half_request: return "GET / HTTP/1.1\r\n" + host + "User-Agent: fl";
      case Options::Sends::refused_request:
        return "POST /ipc/invoke/app_version HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}";
    }
    return "";
  }

  asio::io_context io_{1};
  uint16_t port_;
  Options options_;
  std::string sent_;
  int next_index_ = 0;
  std::atomic<int> open_{0};
  std::atomic<uint64_t> connected_{0};
  std::atomic<uint64_t> closed_{0};
  std::thread thread_;
};

}  // namespace tekura::testing
