// The load the panel server must shrug off, all from 127.0.0.1 on its own thread: open event
// streams that keep reading, idle sockets that send nothing (reopened after the server closes them,
// as a hostile local process would) and a client that sends garbage over and over.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace tekura::testing {

class PanelLoad {
 public:
  struct Options {
    int streams = 50;
    int idle_sockets = 200;
    bool garbage = true;
    // How long an idle socket that the server closed stays closed before it is opened again.
    std::chrono::milliseconds reopen_after{500};
  };

  PanelLoad(uint16_t port, std::string token, Options options)
      : endpoint_(asio::ip::make_address("127.0.0.1"), port), token_(std::move(token)), options_(options) {
    // The coroutines are made inside co_spawn, not here: g++ 12 mistakes their inlined frame
    // allocation for a mismatched new/delete.
    for (int i = 0; i < options_.streams; ++i) asio::co_spawn(io_, [this] { return stream_client(); }, asio::detached);
    for (int i = 0; i < options_.idle_sockets; ++i) asio::co_spawn(io_, [this] { return idle_client(); }, asio::detached);
    if (options_.garbage) asio::co_spawn(io_, [this] { return garbage_client(); }, asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~PanelLoad() {
    io_.stop();
    thread_.join();
  }
  PanelLoad(const PanelLoad&) = delete;
  PanelLoad& operator=(const PanelLoad&) = delete;

  // Streams whose answer header has arrived and that are still open.
  int streams_open() const { return streams_open_; }
  // Streams the server ended; a healthy server ends none while they read.
  int streams_ended() const { return streams_ended_; }
  // Event frames received over all streams (keep-alive comments excluded).
  uint64_t events_received() const { return events_; }
  int idle_connected() const { return idle_connected_; }
  uint64_t idle_closed_by_server() const { return idle_closed_; }
  // Garbage requests the server answered with 400.
  uint64_t garbage_refused() const { return garbage_refused_; }

 private:
  using tcp = asio::ip::tcp;

  auto redirect(std::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

  asio::awaitable<void> pause(std::chrono::milliseconds how_long) {
    asio::steady_timer timer(io_, how_long);
    std::error_code ec;
    co_await timer.async_wait(redirect(ec));
  }

  asio::awaitable<void> stream_client() {
    std::string request = "GET /ipc/events?token=" + token_ + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(endpoint_.port()) + "\r\nAccept: text/event-stream\r\n\r\n";
    for (;;) {
      tcp::socket socket(io_);
      std::error_code ec;
      co_await socket.async_connect(endpoint_, redirect(ec));
      if (!ec) co_await asio::async_write(socket, asio::buffer(request), redirect(ec));
      bool open = false;
      std::string tail;
      char chunk[8192];
      while (!ec) {
        size_t n = co_await socket.async_read_some(asio::buffer(chunk), redirect(ec));
        tail.append(chunk, n);
        if (!open && tail.find("\r\n\r\n") != std::string::npos) {
          open = true;
          ++streams_open_;
        }
        // Count frame starts; keep a short tail so one split across reads is still seen.
        for (size_t at = 0; (at = tail.find("event: ", at)) != std::string::npos; at += 7) ++events_;
        tail.erase(0, tail.size() > 6 ? tail.size() - 6 : 0);
      }
      if (open) {
        --streams_open_;
        ++streams_ended_;
      }
      co_await pause(std::chrono::milliseconds(200));
    }
  }

  asio::awaitable<void> idle_client() {
    for (;;) {
      tcp::socket socket(io_);
      std::error_code ec;
      co_await socket.async_connect(endpoint_, redirect(ec));
      if (!ec) {
        ++idle_connected_;
        char byte;
        co_await socket.async_read_some(asio::buffer(&byte, 1), redirect(ec));  // ends when the server closes
        --idle_connected_;
        ++idle_closed_;
      }
      co_await pause(options_.reopen_after);
    }
  }

  asio::awaitable<void> garbage_client() {
    uint32_t seed = 12345;
    std::string junk(4096, '\0');
    for (;;) {
      for (auto& c : junk) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
      }
      tcp::socket socket(io_);
      std::error_code ec;
      co_await socket.async_connect(endpoint_, redirect(ec));
      if (!ec) co_await asio::async_write(socket, asio::buffer(junk), redirect(ec));
      std::string answer;
      char chunk[1024];
      while (!ec) {
        size_t n = co_await socket.async_read_some(asio::buffer(chunk), redirect(ec));
        answer.append(chunk, n);
      }
      if (answer.starts_with("HTTP/1.1 400")) ++garbage_refused_;
      co_await pause(std::chrono::milliseconds(20));
    }
  }

  asio::io_context io_{1};
  tcp::endpoint endpoint_;
  std::string token_;
  Options options_;
  std::atomic<int> streams_open_{0};
  std::atomic<int> streams_ended_{0};
  std::atomic<uint64_t> events_{0};
  std::atomic<int> idle_connected_{0};
  std::atomic<uint64_t> idle_closed_{0};
  std::atomic<uint64_t> garbage_refused_{0};
  std::thread thread_;
};

}  // namespace tekura::testing
