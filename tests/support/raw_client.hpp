// A bare TCP client on loopback for tests that must control every byte a server sees: idle and
// half-sent requests, oversized bodies, a chosen source address, a reader that stops reading.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tekura::testing {

class RawClient {
 public:
  struct Options {
    std::string source = "127.0.0.1";  // any address of 127.0.0.0/8
    int receive_buffer = 0;            // bytes; 0 keeps the system's
  };

  explicit RawClient(uint16_t port) : RawClient(port, Options{}) {}
  RawClient(uint16_t port, Options options) {
    auto loopback = asio::ip::make_address("127.0.0.1");
    socket_.open(asio::ip::tcp::v4());
    socket_.bind({asio::ip::make_address(options.source), 0});
    // Set before connecting, so the advertised window stays that small.
    if (options.receive_buffer > 0) socket_.set_option(asio::socket_base::receive_buffer_size(options.receive_buffer));
    socket_.connect({loopback, port});
  }

  // False once the server has closed or reset the connection.
  bool send(std::string_view bytes) {
    std::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
  }

  struct Received {
    std::string data;
    bool closed = false;  // the server closed (or reset) the connection
  };
  // Reads until the server closes, `timeout` passes or `enough` returns true for what arrived.
  template <typename Enough>
  Received read_until(std::chrono::milliseconds timeout, Enough enough) {
    Received out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[16384];
    while (!out.closed && !enough(out.data)) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      bool done = false;
      socket_.async_read_some(asio::buffer(chunk), [&](std::error_code ec, size_t n) {
        done = true;
        out.data.append(chunk, n);
        if (ec && ec != asio::error::operation_aborted) out.closed = true;
      });
      io_.restart();
      io_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(left));
      if (!done) {
        socket_.cancel();
        io_.restart();
        io_.run();
      }
    }
    return out;
  }
  Received read_for(std::chrono::milliseconds timeout) {
    return read_until(timeout, [](const std::string&) { return false; });
  }
  // One whole answer of a server that closes after it (requests here say "Connection: close").
  Received read_answer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) { return read_for(timeout); }

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
};

// The status code of a raw answer, 0 when there is none.
inline int status_of(std::string_view answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(std::string(answer.substr(9, 3)));
}

inline std::string_view body_of(std::string_view answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string_view{} : answer.substr(end + 4);
}

}  // namespace tekura::testing
