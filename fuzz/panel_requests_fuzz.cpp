// The control panel server fed raw bytes over a real loopback connection, one connection per
// input, exactly as a local process (or a hostile page's fetch) reaches it. The answers must be
// well-formed HTTP, the gate must hold whatever the bytes, and the server must let go of a
// connection once its client is done.
//
// The literal text "$PORT" in an input becomes the server's port, so seeds can name our own Host.
#define BOOST_ASIO_NO_DEPRECATED
#define BOOST_BEAST_USE_STD_STRING_VIEW
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/panel_routes.hpp"
#include "app/panel_server.hpp"
#include "common/json_strict.hpp"
#include "fuzz_check.hpp"
#include "support/memory_secret_store.hpp"

namespace tekura {
const PageSet& fuzz_page_set();
}

using namespace tekura;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kToken = "fuzz-token";

// Commands whose whole effect stays inside this process and its temporary folder. The others
// reach printers, the network, the spooler or the update download, and an input may name any
// address: inputs that would run one are skipped, never sent.
constexpr std::array<std::string_view, 9> kContainedCommands = {
    "load_config", "save_config", "start_agent",  "stop_agent",      "test_print",
    "apply_update", "dismiss_update", "app_version", "verify_admin_pin"};

struct Panel {
  Panel() {
    std::random_device random;
    folder = std::filesystem::temp_directory_path() / ("tekura-fuzz-" + std::to_string(random()));
    std::filesystem::create_directories(folder);
    commands = std::move(*channels->take_commands_rx());
    PanelServerOptions options;
    // The client always half-closes at once: nothing ever needs the long waits a browser gets.
    options.request_timeout = std::chrono::milliseconds(2000);
    options.write_timeout = std::chrono::milliseconds(2000);
    options.linger = std::chrono::milliseconds(100);
    server = std::make_unique<PanelServer>(
        CommandContext{state, channels,
                       Storage{Paths::in_folder(folder), std::make_shared<testing::MemorySecretStore>()}, {}, {}},
        fuzz_page_set(), std::string(kToken), options);
    auto started = server->start();
    fuzz::require(started.has_value(), "the panel server starts on loopback");
    port = *started;
    limits = options;
  }

  std::filesystem::path folder;
  std::shared_ptr<SharedState> state = std::make_shared<SharedState>();
  std::shared_ptr<Channels> channels = std::make_shared<Channels>();
  Receiver<AgentCommand> commands;  // held, so agent commands are accepted; emptied after each input
  std::unique_ptr<PanelServer> server;
  PanelServerOptions limits;
  uint16_t port = 0;
};

// Made once and never torn down: stopping the server at exit would end its worker threads, and
// OpenSSL keeps each thread's error state until that thread calls OPENSSL_thread_stop(), which the
// leak checker would then report on whichever input happened to be last. Only the folder goes.
Panel& panel() {
  static Panel* instance = [] {
    auto* made = new Panel;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(panel().folder, ec);
    });
    return made;
  }();
  return *instance;
}

struct SentRequest {
  bool head = false;
  std::string path;  // decoded, as the routes see it
  std::optional<std::string> host, origin, token;
};

std::optional<std::string> field_of(const http::request<http::string_body>& request, auto name) {
  auto it = request.find(name);
  if (it == request.end() || it->value().empty()) return std::nullopt;
  return std::string(it->value());
}

// Reads the bytes as the server's parser does (same parser, same limits): the complete requests,
// in order. Sets `uncontained` when any of them names a command that may reach outside.
std::vector<SentRequest> read_requests(std::string_view bytes, const PanelServerOptions& limits, bool& uncontained) {
  std::vector<SentRequest> out;
  while (!bytes.empty()) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
    parser.body_limit(limits.max_body_bytes);
    beast::error_code ec;
    while (!parser.is_done()) {
      size_t used = bytes.empty() ? 0 : parser.put(net::buffer(bytes.data(), bytes.size()), ec);
      bytes.remove_prefix(used);
      // Incomplete or unreadable: the server reads no further either.
      if ((ec && ec != http::error::need_more) || used == 0) return out;
    }
    const auto& request = parser.get();
    SentRequest sent;
    sent.head = request.method() == http::verb::head;
    std::string_view target = request.target();
    sent.path = decode_url_path(target.substr(0, target.find('?')));
    sent.host = field_of(request, http::field::host);
    sent.origin = field_of(request, http::field::origin);
    sent.token = field_of(request, "X-Tekura-Token");
    constexpr std::string_view invoke = "/ipc/invoke/";
    if (sent.path.starts_with(invoke)) {
      std::string_view name = std::string_view(sent.path).substr(invoke.size());
      if (find_command(name) &&
          std::find(kContainedCommands.begin(), kContainedCommands.end(), name) == kContainedCommands.end())
        uncontained = true;
    }
    out.push_back(std::move(sent));
  }
  return out;
}

// Each connection comes from the next address of 127.0.0.0/8. The client closes first, so each
// leaves its port in TIME_WAIT for a minute: from one address, a few hundred inputs a second would
// use up the ephemeral ports of 127.0.0.1 that every other loopback test on this machine needs.
net::ip::address_v4 next_source_address() {
  static uint32_t counter = 0;
  uint32_t n = counter++ % (254u * 256u * 254u);
  return net::ip::address_v4((127u << 24) | ((1 + n / (256u * 254u)) << 16) | (((n / 254u) % 256u) << 8) | (1 + n % 254u));
}

// Sends everything, half-closes, and collects what comes back until the server closes. Nothing
// when the server still holds the connection after `patience`.
std::optional<std::string> exchange(uint16_t port, const std::string& bytes, std::chrono::milliseconds patience) {
  net::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.open(tcp::v4(), ec);
  if (!ec) socket.bind({next_source_address(), 0}, ec);
  if (ec) std::fprintf(stderr, "bind: %s\n", ec.message().c_str());
  fuzz::require(!ec, "a loopback source address is free");
  std::string received;
  bool closed = false;
  std::array<char, 16384> chunk;
  std::function<void(beast::error_code, size_t)> on_read = [&](beast::error_code read_ec, size_t n) {
    received.append(chunk.data(), n);
    if (read_ec) {
      closed = true;
      return;
    }
    socket.async_read_some(net::buffer(chunk), on_read);
  };
  // Asynchronous all the way: libFuzzer's timer signal would cut a blocking connect short.
  socket.async_connect({net::ip::make_address_v4("127.0.0.1"), port}, [&](beast::error_code connect_ec) {
    if (connect_ec) std::fprintf(stderr, "connect: %s\n", connect_ec.message().c_str());
    fuzz::require(!connect_ec, "the panel server accepts a loopback connection");
    // The server may close before taking every byte (a refused request): a failed write is normal.
    net::async_write(socket, net::buffer(bytes), [&](beast::error_code, size_t) {
      beast::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
    });
    socket.async_read_some(net::buffer(chunk), on_read);
  });
  io.run_for(patience);
  if (!closed) return std::nullopt;
  return received;
}

bool is_ours(const std::optional<std::string>& host_or_origin, std::string_view scheme, uint16_t port) {
  if (!host_or_origin) return false;
  for (std::string_view name : {"127.0.0.1:", "localhost:"})
    if (*host_or_origin == std::string(scheme) + std::string(name) + std::to_string(port)) return true;
  return false;
}

// Each answer in turn must be a whole HTTP/1.1 response, and what it grants must follow the gate.
void check_answers(std::string_view received, const std::vector<SentRequest>& sent, uint16_t port) {
  size_t index = 0;  // the request the next final answer belongs to
  while (!received.empty()) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // An answer to HEAD announces a body it does not carry.
    if (index < sent.size() && sent[index].head) parser.skip(true);
    beast::error_code ec;
    while (!parser.is_done()) {
      size_t used = received.empty() ? 0 : parser.put(net::buffer(received.data(), received.size()), ec);
      received.remove_prefix(used);
      fuzz::require(!ec || ec == http::error::need_more, "every answer is well-formed HTTP");
      if (used > 0) continue;
      // The connection ended inside this answer (or, without a length, ended its body): only an
      // event stream may be cut off.
      parser.put_eof(ec);
      if (ec) {
        fuzz::require(parser.is_header_done() && parser.get()[http::field::content_type] == "text/event-stream",
                      "every answer is complete");
        received = {};
      }
      break;
    }
    const auto& response = parser.get();
    fuzz::require(response.version() == 11, "answers are HTTP/1.1");
    int status = static_cast<int>(response.result_int());
    if (status >= 100 && status < 200) continue;  // 100 Continue comes before the real answer
    if (index >= sent.size()) {
      // The one request that could not be read gets a refusal, then the connection ends.
      fuzz::require(status == 400 || status == 413 || status == 414, "an unreadable request is refused");
      fuzz::require(received.empty(), "nothing follows a refusal");
      return;
    }
    const SentRequest& request = sent[index++];
    if (status < 200 || status >= 300) continue;
    fuzz::require(is_ours(request.host, "", port), "only our own Host is served");
    if (request.origin) fuzz::require(is_ours(request.origin, "http://", port), "no foreign Origin is served");
    if (request.path.starts_with("/ipc/invoke/")) {
      fuzz::require(request.token == kToken, "a command runs only with the token");
      fuzz::require(request.head || parse_json_strict(response.body()).has_value(), "a command answers JSON");
    }
  }
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Panel& p = panel();
  std::string bytes(fuzz::as_text(data, size));
  replace_all(bytes, "$PORT", std::to_string(p.port));

  bool uncontained = false;
  auto sent = read_requests(bytes, p.limits, uncontained);
  if (uncontained) return -1;  // not worth keeping either: it is never sent

  auto received = exchange(p.port, bytes, std::chrono::seconds(10));
  fuzz::require(received.has_value(), "the server closes a connection its client has finished with");
  check_answers(*received, sent, p.port);
  while (p.commands.try_recv()) {
  }
  return 0;
}
