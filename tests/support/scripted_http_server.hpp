// A loopback HTTP/1.1 server whose answers each test scripts: status, headers and body per method and
// path, bodies cut short or held back, silence before the answer, redirects; it records every request.
// Standalone Asio only, so the HTTP client's tests build the same for Linux and for Windows (mingw).
#pragma once

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tekura::testing {

struct ScriptedServerHeaders : std::vector<std::pair<std::string, std::string>> {
  using vector::vector;
  // First match, any case.
  std::optional<std::string> get(std::string_view name) const {
    for (const auto& [key, value] : *this)
      if (std::ranges::equal(key, name, [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return value;
    return std::nullopt;
  }
};

// One piece of a chunked body: sent once `gate` releases have happened (0: at once), after `pause`.
struct BodyPiece {
  std::string bytes;
  std::chrono::milliseconds pause{0};
  int gate = 0;
};

struct ServerAnswer {
  int status = 200;
  ScriptedServerHeaders headers{};  // written as given and in order, before the framing header
  std::string body{};               // sent with a Content-Length
  std::chrono::milliseconds delay{0};  // silence before the status line
  std::optional<size_t> stall_after{};  // bytes of `body` sent before the stall
  std::chrono::milliseconds stall{0};
  bool close = false;  // after the stall (or the last piece), drop the connection instead of finishing
  // Non-empty: the body goes out chunked, piece by piece, instead of `body`.
  std::vector<BodyPiece> pieces{};
  bool hold_open = false;  // after the last piece, stay silent until the server stops
  int times = 1;           // -1: every request from now on

  static ServerAnswer redirect(int status, std::string location) {
    return {.status = status, .headers = {{"Location", std::move(location)}}, .body = "moved"};
  }
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  ScriptedServerHeaders headers;
  std::string body;
  int connection = 0;  // which connection it came on, counted from 1
};

class ScriptedHttpServer {
 public:
  ScriptedHttpServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // Whatever is still open (held streams, stalls) just ends with the server's thread.
  ~ScriptedHttpServer() {
    io_.stop();
    thread_.join();
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The next answers for `method` `path` (the target without its query), after any still queued.
  void script(const std::string& method, const std::string& path, std::vector<ServerAnswer> answers) {
    std::lock_guard lock(mutex_);
    auto& queue = scripts_[method + " " + path];
    for (auto& a : answers) queue.push_back(std::move(a));
  }
  // Lets the pieces waiting at the next gate go.
  void release() { ++releases_; }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  using tcp = asio::ip::tcp;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, serve(std::move(socket), ++connections_), asio::detached);
    }
  }

  ServerAnswer next_answer(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(method + " " + path);
    if (it == scripts_.end() || it->second.empty()) return {.status = 404, .body = "sin guion"};
    ServerAnswer answer = it->second.front();
    if (answer.times > 0 && --it->second.front().times == 0) it->second.erase(it->second.begin());
    return answer;
  }

  asio::awaitable<void> pause(tcp::socket& socket, std::chrono::milliseconds how_long) {
    asio::steady_timer timer(socket.get_executor(), how_long);
    co_await timer.async_wait(asio::use_awaitable);
  }

  asio::awaitable<void> serve(tcp::socket socket, int connection) {
    try {
      std::string buffer;
      for (;;) {
        auto head_end = co_await read_until(socket, buffer, "\r\n\r\n");
        if (!head_end) co_return;
        RecordedRequest request = parse_head(std::string_view(buffer).substr(0, *head_end));
        buffer.erase(0, *head_end + 4);
        size_t length = std::stoul(request.headers.get("Content-Length").value_or("0"));
        while (buffer.size() < length) co_await read_some(socket, buffer);
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        request.connection = connection;
        std::string path = request.target.substr(0, request.target.find('?'));
        bool head_only = request.method == "HEAD";
        ServerAnswer answer = next_answer(request.method, path);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        if (!co_await answer_with(socket, answer, head_only)) co_return;
      }
    } catch (const std::exception&) {
      // The client went away, or the server is stopping: the connection simply ends.
    }
  }

  // False: the connection is to end here (dropped or held until the server stops).
  asio::awaitable<bool> answer_with(tcp::socket& socket, const ServerAnswer& answer, bool head_only) {
    if (answer.delay.count() > 0) co_await pause(socket, answer.delay);
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    bool chunked = !answer.pieces.empty();
    head += chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    head += "\r\n";
    co_await asio::async_write(socket, asio::buffer(head), asio::use_awaitable);
    if (head_only) co_return true;

    if (chunked) {
      for (const auto& piece : answer.pieces) {
        while (releases_ < piece.gate) co_await pause(socket, std::chrono::milliseconds(10));
        if (piece.pause.count() > 0) co_await pause(socket, piece.pause);
        std::string framed = to_hex(piece.bytes.size()) + "\r\n" + piece.bytes + "\r\n";
        co_await asio::async_write(socket, asio::buffer(framed), asio::use_awaitable);
      }
      if (answer.hold_open) co_await pause(socket, std::chrono::hours(1));
      if (answer.close) co_return false;
      co_await asio::async_write(socket, asio::buffer(std::string_view("0\r\n\r\n")), asio::use_awaitable);
      co_return true;
    }

    size_t first = std::min(answer.stall_after.value_or(answer.body.size()), answer.body.size());
    co_await asio::async_write(socket, asio::buffer(answer.body.data(), first), asio::use_awaitable);
    if (answer.stall.count() > 0) co_await pause(socket, answer.stall);
    if (answer.close) co_return false;
    co_await asio::async_write(socket, asio::buffer(answer.body.data() + first, answer.body.size() - first),
                               asio::use_awaitable);
    co_return true;
  }

  static asio::awaitable<void> read_some(tcp::socket& socket, std::string& buffer) {
    char data[4096];
    size_t n = co_await socket.async_read_some(asio::buffer(data), asio::use_awaitable);
    buffer.append(data, n);
  }

  // Where `marker` starts once it is in; nothing when the client closed first.
  static asio::awaitable<std::optional<size_t>> read_until(tcp::socket& socket, std::string& buffer,
                                                          std::string_view marker) {
    for (;;) {
      if (auto at = buffer.find(marker); at != std::string::npos) co_return at;
      char data[4096];
      asio::error_code ec;
      size_t n = co_await socket.async_read_some(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return std::nullopt;
      buffer.append(data, n);
    }
  }

  static RecordedRequest parse_head(std::string_view head) {
    RecordedRequest request;
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto first_space = request_line.find(' ');
    auto second_space = request_line.find(' ', first_space + 1);
    request.method = std::string(request_line.substr(0, first_space));
    request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    while (line_end != std::string_view::npos) {
      size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return request;
  }

  static std::string to_hex(size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    do {
      out.insert(out.begin(), digits[n % 16]);
      n /= 16;
    } while (n);
    return out;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  int port_ = 0;
  int connections_ = 0;  // only the server's thread counts them
  std::atomic<int> releases_{0};
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ServerAnswer>> scripts_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tekura::testing
