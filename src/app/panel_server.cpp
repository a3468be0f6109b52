// One network thread serves every connection with Boost.Beast; nothing on it waits for a command,
// a page or a slow client. Commands run on worker threads and their answers are written back here.
#include "app/panel_server.hpp"

// Boost.Asio 1.74's awaitable.hpp uses std::exchange without including <utility> itself.
#include <utility>

#define BOOST_ASIO_NO_DEPRECATED
#define BOOST_BEAST_USE_STD_STRING_VIEW
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/worker_threads.hpp"
#include "platform/crypto.hpp"

namespace tekura {

std::string make_panel_token() {
  unsigned char bytes[32];
  if (!platform::fill_random(bytes)) throw std::runtime_error("no entropy for the panel token");
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Frame = std::shared_ptr<const std::string>;
using Request = http::request<http::string_body>;

// g++ 12 may destroy a temporary in a co_await expression twice (a double free when it owns
// memory): arguments of awaited calls are named variables passed by reference, never temporaries
// with a destructor.
auto redirect(beast::error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }

PanelRequest view_of(const Request& request) {
  auto field = [&](auto name) -> std::optional<std::string_view> {
    auto it = request.find(name);
    if (it == request.end() || it->value().empty()) return std::nullopt;
    return it->value();
  };
  return PanelRequest{request.method_string(), request.target(), field(http::field::host), field(http::field::origin),
                      field("X-Tekura-Token")};
}

// What a request that could not be read gets before its connection closes; nothing for a client
// that went away or ran out of time.
std::optional<PanelReply> unreadable_request_reply(const beast::error_code& ec, const Request& so_far,
                                                   size_t body_limit) {
  if (ec == http::error::body_limit) return body_too_large_reply(body_limit);
  // The parser takes the request line as soon as it is whole: without a target, the request line
  // itself is what did not fit.
  if (ec == http::error::header_limit) return PanelReply{so_far.target().empty() ? 414 : 400, "", "", ""};
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == beast::error_code(http::error::bad_method).category()) return PanelReply{400, "", "", ""};
  return std::nullopt;
}

}  // namespace

struct PanelServer::Impl {
  struct Connection;

  Impl(CommandContext ctx, const PageSet& p, std::string t, PanelServerOptions o)
      : context(std::move(ctx)), pages(p), token(std::move(t)), options(o), executor(o.executor_threads) {
    if (!context.ledger) context.ledger = make_panel_ledger();
  }

  CommandContext context;
  const PageSet& pages;
  std::string token;
  PanelServerOptions options;
  uint16_t port = 0;
  std::mutex url_file_mutex;
  std::string url_file;

  net::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread io_thread;
  std::promise<void> io_done;
  WorkerThreads main_commands{1};
  WorkerThreads executor;

  // Only the io thread touches these.
  std::vector<Connection*> connections;
  size_t unauthenticated = 0;  // registered connections that have not shown the token yet
  size_t lingering = 0;

  std::atomic<size_t> streams{0};
  std::atomic<bool> stopping{false};

  net::awaitable<void> accept_loop();
  void admit(tcp::socket socket);
  bool give_way(const net::ip::address* peer, bool only_unauthenticated);
  // Connections kept open after an answer, without the token, other than `except`.
  size_t answered_unauthenticated(const Connection* except) const;
  void forget(Connection* connection);
  void send_to_streams(const Frame& frame);
  void close_all();

  // Runs `work` on `workers` and resumes the caller on the io thread with its answer.
  template <typename Work>
  net::awaitable<PanelReply> off_thread(WorkerThreads& workers, Work&& work);
};

struct PanelServer::Impl::Connection : std::enable_shared_from_this<Connection> {
  // Waiting: for the first byte of a request. Reading: the rest of it. Busy: answering it.
  enum class State { Waiting, Reading, Busy, Streaming };

  Connection(Impl& s, tcp::socket socket, net::ip::address address)
      : server(s), stream(std::move(socket)), peer(std::move(address)), wake(server.io) {}

  Impl& server;
  beast::tcp_stream stream;
  net::ip::address peer;
  beast::flat_buffer buffer;
  State state = State::Busy;
  Clock::time_point waiting_since = Clock::now();
  bool answered = false;  // at least one request served
  bool authenticated = false;  // a request of it carried the token
  bool registered = false;
  bool lingers = false;  // counted in the server's `lingering`
  bool closed = false;

  // Event stream only: frames not yet written, and the bytes they and the write under way hold.
  std::deque<Frame> backlog;
  size_t backlog_bytes = 0;
  net::steady_timer wake;

  static net::awaitable<void> serve(std::shared_ptr<Connection> self);
  static net::awaitable<void> refuse(std::shared_ptr<Connection> self);
  static net::awaitable<void> watch_for_close(std::shared_ptr<Connection> self);

  net::awaitable<void> serve_requests();
  net::awaitable<PanelReply> answer(PanelRoute& route, Request& request);
  net::awaitable<void> stream_events(const Request& request);
  net::awaitable<void> write_reply(PanelReply& reply, bool keep_alive, bool head, std::chrono::milliseconds timeout,
                                   beast::error_code& ec);
  net::awaitable<void> close_gracefully();

  // Nothing of a request has arrived: closing it loses no work.
  bool idle() {
    beast::error_code ec;
    return state == State::Waiting && buffer.size() == 0 && stream.socket().available(ec) == 0 && !ec;
  }
  // Closing it to make room loses nothing anyone proved a right to: an idle connection, or one
  // without the token that stalled halfway through its request. A request whose bytes are waiting
  // is read first: it may be the page's own.
  bool can_give_way() {
    if (!authenticated && state == State::Reading) return true;
    return idle();
  }
  // What can_give_way() says before it asks the system: false means it would be false too.
  bool might_give_way() const {
    return (!authenticated && state == State::Reading) || (state == State::Waiting && buffer.size() == 0);
  }

  void authenticate() {
    if (authenticated) return;
    authenticated = true;
    if (registered) --server.unauthenticated;
  }

  void release_linger() {
    if (!lingers) return;
    lingers = false;
    --server.lingering;
  }

  void push(const Frame& frame) {
    if (closed) return;
    if (backlog_bytes + frame->size() > server.options.max_stream_backlog) {
      // A page that stopped reading must not hold memory or slow the others down; it reconnects
      // when it reads again.
      spdlog::warn("Panel: se cierra un flujo de eventos que no lee ({} bytes pendientes)", backlog_bytes);
      close();
      return;
    }
    backlog.push_back(frame);
    backlog_bytes += frame->size();
    wake.cancel();
  }

  void close() {
    server.forget(this);
    if (closed) return;
    closed = true;
    stream.close();
    wake.cancel();
  }
};

net::awaitable<void> PanelServer::Impl::Connection::serve(std::shared_ptr<Connection> self) {
  try {
    co_await self->serve_requests();
  } catch (const std::exception& e) {
    spdlog::warn("Panel: conexión cerrada por un error interno: {}", e.what());
  }
  self->close();
}

net::awaitable<void> PanelServer::Impl::Connection::refuse(std::shared_ptr<Connection> self) {
  beast::error_code ec;
  PanelReply busy = too_many_connections_reply();
  co_await self->write_reply(busy, false, false, self->server.options.linger, ec);
  co_await self->close_gracefully();
}

net::awaitable<void> PanelServer::Impl::Connection::watch_for_close(std::shared_ptr<Connection> self) {
  // A stream's client sends nothing more; reading only tells when it goes away.
  char scratch[512];
  beast::error_code ec;
  while (!self->closed && !ec) co_await self->stream.async_read_some(net::buffer(scratch), redirect(ec));
  self->close();
}

net::awaitable<void> PanelServer::Impl::Connection::serve_requests() {
  const PanelServerOptions& options = server.options;
  for (;;) {
    if (server.stopping || closed) co_return;
    beast::error_code ec;
    state = State::Waiting;
    waiting_since = Clock::now();
    stream.expires_after(options.request_timeout);
    if (buffer.size() == 0) {
      size_t got = co_await stream.async_read_some(buffer.prepare(2048), redirect(ec));
      if (ec) co_return;  // gone, out of time, or closed to make room for a newcomer
      buffer.commit(got);
    }
    state = State::Reading;

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.max_header_bytes));
    parser.body_limit(options.max_body_bytes);
    co_await http::async_read_header(stream, buffer, parser, redirect(ec));
    if (!ec && !parser.is_done() && parser.get().version() >= 11 &&
        beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      co_await http::async_write(stream, go_on, redirect(ec));
    }
    if (!ec && !parser.is_done()) co_await http::async_read(stream, buffer, parser, redirect(ec));
    if (ec) {
      if (auto reply = unreadable_request_reply(ec, parser.get(), options.max_body_bytes)) {
        beast::error_code ignored;
        co_await write_reply(*reply, false, false, options.write_timeout, ignored);
        co_await close_gracefully();
      }
      co_return;
    }
    stream.expires_never();
    state = State::Busy;

    Request request = parser.release();
    bool keep_alive = request.keep_alive();
    bool head = request.method() == http::verb::head;
    PanelRoute route = route_panel_request(view_of(request), server.port, server.token);
    // Only these routes pass the token check.
    if (std::holds_alternative<RunCommand>(route) || std::holds_alternative<OpenEventStream>(route)) authenticate();
    if (std::holds_alternative<OpenEventStream>(route) && !head) {
      co_await stream_events(request);
      co_return;
    }
    PanelReply reply = co_await answer(route, request);
    if (!authenticated && keep_alive && server.answered_unauthenticated(this) >= options.max_answered_unauthenticated)
      keep_alive = false;
    co_await write_reply(reply, keep_alive, head, options.write_timeout, ec);
    if (ec) co_return;
    answered = true;
    if (!keep_alive) {
      co_await close_gracefully();
      co_return;
    }
  }
}

net::awaitable<PanelReply> PanelServer::Impl::Connection::answer(PanelRoute& route, Request& request) {
  if (auto* reply = std::get_if<PanelReply>(&route)) co_return std::move(*reply);
  if (auto* run = std::get_if<RunCommand>(&route)) {
    const CommandSpec& command = *run->command;
    WorkerThreads& workers = command.runs_on == RunsOn::Main ? server.main_commands : server.executor;
    auto work = [&context = server.context, &command, body = std::move(request.body())] {
      return invoke_command(command, context, body);
    };
    co_return co_await server.off_thread(workers, std::move(work));
  }
  if (auto* page = std::get_if<ServePage>(&route)) {
    // Unpacking the script takes a few milliseconds: not on the thread every client shares.
    auto work = [&pages = server.pages, path = std::move(page->path)] { return page_reply(pages.serve(path)); };
    co_return co_await server.off_thread(server.executor, std::move(work));
  }
  if (std::holds_alternative<ShowWhere>(route)) {
    std::lock_guard lock(server.url_file_mutex);
    co_return json_reply(200, json{{"file", server.url_file}});
  }
  // HEAD of the event stream: its header only.
  co_return PanelReply{200, "text/event-stream", "no-store", ""};
}

net::awaitable<void> PanelServer::Impl::Connection::write_reply(PanelReply& reply, bool keep_alive, bool head,
                                                                std::chrono::milliseconds timeout,
                                                                beast::error_code& ec) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
  if (!reply.cache_control.empty()) response.set(http::field::cache_control, reply.cache_control);
  if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
  response.keep_alive(keep_alive);
  response.body() = std::move(reply.body);
  response.prepare_payload();
  stream.expires_after(timeout);
  if (head) {
    http::response_serializer<http::string_body> serializer{response};
    co_await http::async_write_header(stream, serializer, redirect(ec));
  } else {
    co_await http::async_write(stream, response, redirect(ec));
  }
  stream.expires_never();
}

net::awaitable<void> PanelServer::Impl::Connection::close_gracefully() {
  // Closing with unread input would reset the connection and could destroy the answer before the
  // client reads it: stop sending, read what is still coming for a moment, then close.
  server.forget(this);
  if (closed) {
    release_linger();
    co_return;
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (!ec && !lingers && server.lingering < server.options.max_lingering) {
    lingers = true;
    ++server.lingering;
  }
  if (ec || !lingers) {
    release_linger();
    close();
    co_return;
  }
  stream.expires_after(server.options.linger);
  buffer.clear();
  // As much as a request within the limits could still hold; a client sending more gets a reset.
  const size_t most = server.options.max_header_bytes + server.options.max_body_bytes;
  for (size_t drained = 0; !ec && drained < most;) {
    size_t got = co_await stream.async_read_some(buffer.prepare(4096), redirect(ec));
    drained += got;
  }
  release_linger();
  close();
}

net::awaitable<void> PanelServer::Impl::Connection::stream_events(const Request& request) {
  static const Frame keep_alive_frame = std::make_shared<const std::string>(": keep-alive\n\n");
  // HTTP/1.0 has no chunks: its stream ends when the connection does.
  bool chunked = request.version() >= 11;
  http::response<http::empty_body> response{http::status::ok, 11};
  response.set(http::field::cache_control, "no-store");
  response.set(http::field::content_type, "text/event-stream");
  if (chunked) {
    response.chunked(true);
  } else {
    response.keep_alive(false);
  }

  // Registered before the header goes out, so an event sent once the page sees the header reaches it.
  state = State::Streaming;
  ++server.streams;
  beast::error_code ec;
  stream.expires_after(server.options.write_timeout);
  http::response_serializer<http::empty_body> serializer{response};
  co_await http::async_write_header(stream, serializer, redirect(ec));
  stream.expires_never();
  if (ec) co_return;
  net::co_spawn(server.io, watch_for_close(shared_from_this()), net::detached);

  std::vector<Frame> sending;
  std::vector<net::const_buffer> pieces;
  while (!closed) {
    if (backlog.empty()) {
      wake.expires_after(server.options.stream_keep_alive);
      beast::error_code waited;
      co_await wake.async_wait(redirect(waited));
      if (!waited && !closed && backlog.empty()) push(keep_alive_frame);
      continue;
    }
    sending.assign(backlog.begin(), backlog.end());
    backlog.clear();
    pieces.clear();
    size_t bytes = 0;
    for (const auto& frame : sending) {
      pieces.push_back(net::buffer(*frame));
      bytes += frame->size();
    }
    if (chunked) {
      auto chunk = http::make_chunk(pieces);
      co_await net::async_write(stream, chunk, redirect(ec));
    } else {
      co_await net::async_write(stream, pieces, redirect(ec));
    }
    backlog_bytes -= bytes;
    sending.clear();
    if (ec) break;
  }
}

template <typename Work>
net::awaitable<PanelReply> PanelServer::Impl::off_thread(WorkerThreads& workers, Work&& work) {
  using Task = std::decay_t<Work>;
  return net::async_initiate<decltype(net::use_awaitable), void(PanelReply)>(
      [this, &workers](auto handler, Task work) {
        // Holding work keeps the io thread running until the answer is back, also while stopping.
        auto busy = net::make_work_guard(io);
        workers.post([handler = std::move(handler), work = std::move(work), busy = std::move(busy)]() mutable {
          PanelReply reply;
          try {
            reply = work();
          } catch (const std::exception& e) {
            reply = json_reply(500, fmt::format("Error interno del panel: {}", e.what()));
          }
          auto executor = net::get_associated_executor(handler, busy.get_executor());
          net::post(executor, [handler = std::move(handler), reply = std::move(reply)]() mutable {
            std::move(handler)(std::move(reply));
          });
        });
      },
      net::use_awaitable, std::forward<Work>(work));
}

net::awaitable<void> PanelServer::Impl::accept_loop() {
  net::steady_timer pause(io);
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(redirect(ec));
    if (stopping || !acceptor.is_open()) co_return;
    if (ec) {
      // Most likely out of descriptors: give the connections being closed a moment.
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(redirect(ec));
      continue;
    }
    admit(std::move(socket));
  }
}

void PanelServer::Impl::admit(tcp::socket socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return;
  socket.set_option(tcp::no_delay(true), ec);  // small answers must not wait for the peer's delayed ack
  auto connection = std::make_shared<Connection>(*this, std::move(socket), endpoint.address());
  size_t same_peer = static_cast<size_t>(
      std::count_if(connections.begin(), connections.end(), [&](Connection* c) { return c->peer == connection->peer; }));
  bool room = (same_peer < options.max_connections_per_client || give_way(&connection->peer, false)) &&
              (connections.size() < options.max_connections || give_way(nullptr, false)) &&
              (unauthenticated < options.max_unauthenticated || give_way(nullptr, true));
  if (!room) {
    if (lingering >= options.max_lingering) return;  // the socket closes here, unanswered
    connection->lingers = true;
    ++lingering;
    net::co_spawn(io, Connection::refuse(std::move(connection)), net::detached);
    return;
  }
  connection->registered = true;
  ++unauthenticated;
  connections.push_back(connection.get());
  net::co_spawn(io, Connection::serve(std::move(connection)), net::detached);
}

bool PanelServer::Impl::give_way(const net::ip::address* peer, bool only_unauthenticated) {
  // An idle or unproven connection makes room: opening them costs a client nothing, so they must
  // never lock out one that has work. First those without the token: the ones already answered (a
  // refusal collected, nothing more owed), then those that never sent a request; then, with the
  // token, those that never sent a request (a page keeps its used ones alive for the next command);
  // the longest waiting first.
  auto before = [](Connection* a, Connection* b) {
    if (a->authenticated != b->authenticated) return b->authenticated;
    if (a->answered != b->answered) return a->authenticated ? b->answered : a->answered;
    return a->waiting_since < b->waiting_since;
  };
  // The order first, from what is known here; whether a connection has bytes waiting costs a call
  // to the system, so it is asked of the first few in that order only, not of every connection.
  std::vector<Connection*> candidates;
  for (Connection* c : connections)
    if ((!peer || c->peer == *peer) && !(only_unauthenticated && c->authenticated) && c->might_give_way())
      candidates.push_back(c);
  std::sort(candidates.begin(), candidates.end(), before);
  for (Connection* c : candidates) {
    if (!c->can_give_way()) continue;
    c->close();
    return true;
  }
  return false;
}

size_t PanelServer::Impl::answered_unauthenticated(const Connection* except) const {
  return static_cast<size_t>(std::count_if(connections.begin(), connections.end(), [&](const Connection* c) {
    return c != except && c->answered && !c->authenticated;
  }));
}

void PanelServer::Impl::forget(Connection* connection) {
  if (!connection->registered) return;
  connection->registered = false;
  if (!connection->authenticated) --unauthenticated;
  if (connection->state == Connection::State::Streaming) --streams;
  std::erase(connections, connection);
}

void PanelServer::Impl::send_to_streams(const Frame& frame) {
  // push() may close a connection, which takes it out of `connections`.
  std::vector<std::shared_ptr<Connection>> streaming;
  for (Connection* c : connections)
    if (c->state == Connection::State::Streaming) streaming.push_back(c->shared_from_this());
  for (auto& c : streaming) c->push(frame);
}

void PanelServer::Impl::close_all() {
  beast::error_code ec;
  acceptor.close(ec);
  std::vector<std::shared_ptr<Connection>> open;
  for (Connection* c : connections) open.push_back(c->shared_from_this());
  for (auto& c : open) c->close();
}

PanelServer::PanelServer(CommandContext context, const PageSet& pages, std::string token, PanelServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(context), pages, std::move(token), options)) {}

PanelServer::~PanelServer() { stop(); }

void PanelServer::set_url_file(std::string path) {
  std::lock_guard lock(impl_->url_file_mutex);
  impl_->url_file = std::move(path);
}

Result<uint16_t> PanelServer::start(uint16_t port) {
  auto& s = *impl_;
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  s.acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
  // A restart on a fixed port must not wait for old connections to time out. (On Windows this
  // option would let another program take the port.)
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    // A fixed port is one a shortcut or a service relies on: say plainly why it cannot be had
    // rather than quietly serving elsewhere.
    if (port != 0 && ec == net::error::address_in_use)
      return fail(fmt::format("el puerto {0} ya está en uso por otro programa (¿otra copia de Tekura Printer?); "
                              "ciérrelo o elija otro puerto con --port",
                              port));
    if (port != 0 && ec == net::error::access_denied)
      return fail(fmt::format("no hay permiso para usar el puerto {}; elija uno por encima de 1023 con --port", port));
    return fail(fmt::format("no se pudo abrir el panel en 127.0.0.1:{}", port), ec.message());
  }
  s.port = s.acceptor.local_endpoint(ec).port();
  net::co_spawn(s.io, s.accept_loop(), net::detached);
  s.io_thread = std::thread([&s] {
    s.io.run();
    s.io_done.set_value();
  });
  return s.port;
}

void PanelServer::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  auto& s = *impl_;
  if (s.io_thread.joinable()) net::post(s.io, [&s] { s.close_all(); });
  s.main_commands.stop();
  s.executor.stop();
  if (s.io_thread.joinable()) {
    // Lingering connections end within `linger`; past that, nothing is worth waiting for.
    if (s.io_done.get_future().wait_for(s.options.linger + std::chrono::seconds(1)) != std::future_status::ready)
      s.io.stop();
    s.io_thread.join();
  }
}

void PanelServer::broadcast(const WindowEvent& event) {
  // Posted while the ledger holds its number: frames reach the io thread, and so every page, in
  // number order, whichever thread emitted them.
  impl_->context.ledger->record(event, [&](uint64_t sequence) {
    auto frame = std::make_shared<const std::string>(sse_frame(event, sequence));
    net::post(impl_->io, [impl = impl_.get(), frame = std::move(frame)] { impl->send_to_streams(frame); });
  });
}

uint16_t PanelServer::port() const { return impl_->port; }
const std::string& PanelServer::token() const { return impl_->token; }
std::string PanelServer::panel_url() const { return fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->token); }
size_t PanelServer::open_streams() const { return impl_->streams.load(); }

}  // namespace tekura
