// The panel server's limits, with the bytes a misbehaving client would send: requests that never
// complete, bodies over the cap, more connections than allowed, a stream client that stops
// reading, and all the hostile load at once while the panel keeps working.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include <fmt/format.h>

#include "app/panel_server.hpp"
#include "platform/open_files.hpp"
#include "support/half_open_flood.hpp"
#include "support/memory_secret_store.hpp"
#include "support/panel_load.hpp"
#include "support/raw_client.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
const PageSet& test_page_set();

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::RawClient;
using testing::body_of;
using testing::status_of;

class Panel {
 public:
  explicit Panel(PanelServerOptions options = {})
      : state(std::make_shared<SharedState>()),
        channels(std::make_shared<Channels>()),
        commands_rx(*channels->take_commands_rx()),
        server(context(), test_page_set(), "secret-token", options) {
    port = *server.start();
  }

  CommandContext context() const {
    CommandContext out{state, channels,
                       Storage{Paths::in_folder(folder.path()), std::make_shared<testing::MemorySecretStore>()}, {}, {}};
    return out;
  }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  std::string invoke_request(std::string_view name, std::string_view body = "{}") const {
    return "POST /ipc/invoke/" + std::string(name) + " HTTP/1.1\r\n" + host() +
           "X-Tekura-Token: secret-token\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
  }
  std::string events_request() const { return "GET /ipc/events?token=secret-token HTTP/1.1\r\n" + host() + "\r\n"; }

  // A command over a fresh connection, as a page's fetch may open one.
  httplib::Result invoke(const std::string& name, const std::string& body = "{}") const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    return client.Post("/ipc/invoke/" + name, {{"X-Tekura-Token", "secret-token"}}, body, "application/json");
  }

  // Opens an event stream and waits for its answer header.
  std::unique_ptr<RawClient> open_stream(RawClient::Options options = {}) const {
    auto client = std::make_unique<RawClient>(port, options);
    client->send(events_request());
    auto header = client->read_until(5s, [](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(status_of(header.data), 200) << header.data;
    return client;
  }

  void wait_for_streams(size_t count) const {
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         server.open_streams() != count && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.open_streams(), count);
  }

  // `count` app_version calls, each on a fresh connection as a page's fetch may open one; how many
  // were answered in full.
  int answered_commands(int count) const {
    int answered = 0;
    for (int i = 0; i < count; ++i) {
      RawClient client(port);
      client.send(invoke_request("app_version"));
      auto got = client.read_answer(10s);
      if (status_of(got.data) == 200 && body_of(got.data) == R"("1.2.6")") ++answered;
    }
    return answered;
  }

  // Waits until the server has had to close `count` of `flood`'s connections to make room.
  static void wait_for_closes(const testing::HalfOpenFlood& flood, uint64_t count) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         flood.closed_by_server() < count && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    ASSERT_GE(flood.closed_by_server(), count);
  }

  testing::TempFolder folder;
  std::shared_ptr<SharedState> state;
  std::shared_ptr<Channels> channels;
  Receiver<AgentCommand> commands_rx;
  PanelServer server;
  uint16_t port = 0;
};

TEST(PanelServerLimits, ConnectionsThatDoNotCompleteARequestInTimeAreClosed) {
  PanelServerOptions options;
  options.request_timeout = 300ms;
  Panel panel(options);
  struct Case {
    const char* what;
    std::string sent;
    int answers;  // complete answers expected before the close
  };
  std::string get = "GET / HTTP/1.1\r\n" + panel.host() + "\r\n";
  for (const auto& [what, sent, answers] : std::vector<Case>{
           {"nothing sent", "", 0},
           {"half a header", "GET / HTTP/1.1\r\n" + panel.host(), 0},
           {"a body promised and never sent",
            "POST /ipc/invoke/app_version HTTP/1.1\r\n" + panel.host() + "Content-Length: 10\r\n\r\n{", 0},
           {"two requests kept alive, then silence", get + get, 2},
       }) {
    RawClient client(panel.port);
    client.send(sent);
    auto got = client.read_for(5s);
    EXPECT_TRUE(got.closed) << what;
    size_t complete = 0;
    for (size_t at = 0; (at = got.data.find("HTTP/1.1 200 OK", at)) != std::string::npos; ++at) ++complete;
    EXPECT_EQ(complete, static_cast<size_t>(answers)) << what;
  }

  // Bytes that keep trickling in do not stretch the time a request may take.
  RawClient trickle(panel.port);
  std::string slow = "GET / HTTP/1.1\r\n" + panel.host() + "X-Slow: ";
  bool closed = false;
  for (auto deadline = std::chrono::steady_clock::now() + 5s; !closed && std::chrono::steady_clock::now() < deadline;) {
    closed = !trickle.send("a") || trickle.read_for(50ms).closed;
  }
  EXPECT_TRUE(closed);
}

TEST(PanelServerLimits, BodiesOverOneMebibyteAreRefusedWith413) {
  Panel panel;
  const size_t limit = 1024 * 1024;
  std::string fits = "{}" + std::string(limit - 2, ' ');
  std::string over = fits + " ";
  std::string head = "POST /ipc/invoke/app_version HTTP/1.1\r\n" + panel.host() +
                     "X-Tekura-Token: secret-token\r\nConnection: close\r\n";
  auto chunked = [](const std::string& body) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += 65536) {
      std::string piece = body.substr(at, 65536);
      out += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
    }
    return out + "0\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  for (const auto& [what, request, status] : std::vector<Case>{
           {"exactly the limit", panel.invoke_request("app_version", fits), 200},
           {"one byte over", panel.invoke_request("app_version", over), 413},
           {"over the limit, announced and never sent", head + "Content-Length: 2097152\r\n\r\n", 413},
           {"over the limit in chunks", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(over), 413},
           {"over the limit, asking to continue", head + "Expect: 100-continue\r\nContent-Length: 2097152\r\n\r\n", 413},
       }) {
    RawClient client(panel.port);
    client.send(request);
    auto got = client.read_answer();
    EXPECT_EQ(status_of(got.data), status) << what << "\n" << got.data.substr(0, 300);
    if (status == 413) {
      EXPECT_EQ(body_of(got.data), R"("La petición es demasiado grande: el máximo es 1 MiB")") << what;
      EXPECT_EQ(got.data.find("100 Continue"), std::string::npos) << what;
    } else {
      EXPECT_EQ(body_of(got.data), R"("1.2.6")") << what;
    }
  }
}

TEST(PanelServerLimits, UnreadableRequestsAreAnsweredAndTheirConnectionsClosed) {
  Panel panel;
  struct Case {
    const char* what;
    std::string sent;
    int status;
  };
  for (const auto& [what, sent, status] : std::vector<Case>{
           {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 junk\r\n\r\n"s, 400},
           {"a request line longer than the header limit", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n", 414},
           {"a header over the limit", "GET / HTTP/1.1\r\n" + panel.host() + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n",
            400},
       }) {
    RawClient client(panel.port);
    client.send(sent);
    auto got = client.read_for(5s);
    EXPECT_EQ(status_of(got.data), status) << what;
    EXPECT_TRUE(got.closed) << what;
  }
}

TEST(PanelServerLimits, BeyondTheConnectionCapBusyConnectionsStayAndNewcomersAreRefused) {
  struct Case {
    const char* what;
    size_t per_client, total;
    const char* busy_from;   // where the streams that fill the cap come from
    const char* still_free;  // an address whose command is answered anyway ("" for none)
  };
  for (const auto& [what, per_client, total, busy_from, still_free] : {
           Case{"per client address", 3, 64, "127.0.0.1", "127.0.0.2"},
           Case{"whole server", 64, 3, "127.0.0.2", ""},
       }) {
    SCOPED_TRACE(what);
    PanelServerOptions options;
    options.max_connections_per_client = per_client;
    options.max_connections = total;
    Panel panel(options);
    std::vector<std::unique_ptr<RawClient>> streams;
    for (int i = 0; i < 3; ++i) streams.push_back(panel.open_stream({busy_from}));
    panel.wait_for_streams(3);

    auto refused = panel.invoke("app_version");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body,
              R"("Demasiadas conexiones abiertas con el panel desde este equipo: cierre las pestañas del panel que no use y vuelva a intentarlo")");
    if (*still_free) {
      RawClient other(panel.port, {still_free});
      other.send(panel.invoke_request("app_version"));
      EXPECT_EQ(status_of(other.read_answer().data), 200);
    }
    // The streams were kept and still get events.
    panel.server.broadcast(to_window_event(StatsEvent{1, 0}));
    for (auto& s : streams)
      EXPECT_TRUE(s->read_until(5s, [](const std::string& d) { return d.find("event: stats") != std::string::npos; })
                      .data.find("event: stats") != std::string::npos);

    // Once a stream ends there is room again.
    streams.pop_back();
    panel.wait_for_streams(2);
    auto answered = panel.invoke("app_version");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
  }
}

TEST(PanelServerLimits, IdleConnectionsGiveWayToOneWithARequest) {
  PanelServerOptions options;
  options.max_connections_per_client = 3;
  options.request_timeout = 60s;  // only making room may close an idle connection here
  Panel panel(options);
  auto stream = panel.open_stream();
  panel.wait_for_streams(1);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 2; ++i) idle.push_back(std::make_unique<RawClient>(panel.port));
  std::this_thread::sleep_for(50ms);  // both accepted, in this order

  for (int round = 0; round < 3; ++round) {
    auto answered = panel.invoke("app_version");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
  }
  // The oldest idle connection made room; the newer one and the stream were not touched.
  EXPECT_TRUE(idle[0]->read_for(2s).closed);
  EXPECT_FALSE(idle[1]->read_for(100ms).closed);
  panel.server.broadcast(to_window_event(AgentStatus::Polling));
  auto got = stream->read_until(5s, [](const std::string& d) { return d.find("Polling") != std::string::npos; });
  EXPECT_NE(got.data.find("event: status"), std::string::npos);
}

// Reads an event stream on its own thread, counting the frames and keeping their data lines.
class StreamReader {
 public:
  explicit StreamReader(std::unique_ptr<RawClient> client) : client_(std::move(client)) {
    thread_ = std::thread([this] {
      std::string buffer;
      while (!stop_) {
        auto got = client_->read_for(20ms);
        buffer += got.data;
        for (size_t at; (at = buffer.find("\n\n")) != std::string::npos; buffer.erase(0, at + 2)) {
          std::lock_guard lock(mutex_);
          size_t data = buffer.find("data: ");
          if (data < at) frames_.push_back(buffer.substr(data + 6, std::min<size_t>(at - data - 6, 100)));
        }
        if (got.closed) break;
      }
    });
  }
  ~StreamReader() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }

 private:
  std::unique_ptr<RawClient> client_;
  std::mutex mutex_;
  std::vector<std::string> frames_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(PanelServerLimits, AStreamClientThatNeverReadsIsDroppedWhileAnotherKeepsGettingEvents) {
  PanelServerOptions options;
  options.max_stream_backlog = 256 * 1024;
  Panel panel(options);
  auto stalled = panel.open_stream({"127.0.0.1", 4096});
  StreamReader reader(panel.open_stream());
  panel.wait_for_streams(2);

  // 32 KiB events, each sent once the reading page has the previous one. The stalled client's
  // socket buffers fill first, then its backlog, then it is dropped; a few more events follow.
  const std::string filler(32 * 1024, 'x');
  size_t sent = 0, after_drop = 0;
  while (after_drop < 5 && sent < 2000) {
    panel.server.broadcast(to_window_event(LogEvent{fmt::format("{:06} {}", sent, filler), LocalTime{}, LogLevel::Info}));
    ++sent;
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         reader.count() < sent && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(reader.count(), sent) << "the reading page fell behind";
    if (panel.server.open_streams() == 1) ++after_drop;
  }
  EXPECT_EQ(after_drop, 5u) << "the stalled client was never dropped";

  // Every event reached the reading page, in order.
  auto frames = reader.frames();
  ASSERT_EQ(frames.size(), sent);
  for (size_t i = 0; i < sent; ++i)
    EXPECT_NE(frames[i].find(fmt::format(R"("message":"{:06} x)", i)), std::string::npos) << frames[i];

  // The stalled client finds its stream ended, short of what was sent.
  auto rest = stalled->read_for(10s);
  EXPECT_TRUE(rest.closed);
  EXPECT_LT(rest.data.size(), sent * filler.size());
}

TEST(PanelServerLimits, StopEndsEveryConnectionItHolds) {
  PanelServerOptions options;
  options.request_timeout = 60s;  // only stop() may end the idle and half-sent ones here
  Panel panel(options);
  auto stream = panel.open_stream();
  RawClient idle(panel.port), half(panel.port);
  half.send("POST /ipc/invoke/app_version HTTP/1.1\r\n" + panel.host());
  panel.wait_for_streams(1);

  panel.server.stop();
  for (RawClient* client : {stream.get(), &idle, &half}) EXPECT_TRUE(client->read_for(5s).closed);
  panel.server.broadcast(to_window_event(AgentStatus::Polling));  // nobody left to get it, no harm
  EXPECT_EQ(panel.server.open_streams(), 0u);
}

TEST(PanelServerUnderLoad, HalfOpenConnectionsWithoutTheTokenDoNotLockOutThePanel) {
  ASSERT_TRUE(platform::raise_open_file_limit());  // the flood alone holds 1,500 sockets here
  struct Case {
    const char* what;
    int first_address, addresses;
  };
  for (const auto& [what, first_address, addresses] : {
           Case{"from other local addresses", 2, 200},
           Case{"from the panel's own address", 1, 1},
       }) {
    SCOPED_TRACE(what);
    Panel panel;  // the program's own limits
    auto stream = panel.open_stream();
    panel.wait_for_streams(1);
    testing::HalfOpenFlood flood(panel.port, {.first_address = first_address, .addresses = addresses});
    ASSERT_NO_FATAL_FAILURE(Panel::wait_for_closes(flood, 2000));
    // A page's commands, and its event stream.
    EXPECT_EQ(panel.answered_commands(20), 20);
    panel.server.broadcast(to_window_event(AgentStatus::Polling));
    auto event = stream->read_until(5s, [](const std::string& d) { return d.find("Polling") != std::string::npos; });
    EXPECT_NE(event.data.find("event: status"), std::string::npos);
  }
}

// A smarter flood: connections that collected a cheap refusal and idle on keep-alive (they look
// used), and a fast stream of new empty ones from other addresses. A page's request, whose bytes
// arrive at once, is never the one closed to make room.
TEST(PanelServerUnderLoad, RefusedIdleConnectionsAndAStreamOfEmptyOnesDoNotLockOutThePanel) {
  ASSERT_TRUE(platform::raise_open_file_limit());
  using Sends = testing::HalfOpenFlood::Options::Sends;
  Panel panel;  // the program's own limits
  testing::HalfOpenFlood refused(panel.port, {.sockets = 200, .sends = Sends::refused_request});
  testing::HalfOpenFlood empty(panel.port, {.sockets = 400, .reopen_after = 1ms, .sends = Sends::nothing});
  ASSERT_NO_FATAL_FAILURE(Panel::wait_for_closes(empty, 2000));
  EXPECT_EQ(panel.answered_commands(100), 100);
}

TEST(PanelServerUnderLoad, CommandsAnswerWhileStreamsIdleSocketsAndGarbageHoldTheServer) {
  Panel panel;  // the program's own limits
  testing::PanelLoad load(panel.port, "secret-token", {});
  // Idle sockets beyond what the cap leaves free are closed at once and come back later.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       (load.streams_open() < 50 || load.idle_closed_by_server() < 100) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(load.streams_open(), 50);

  std::atomic<bool> done{false};
  std::thread events([&] {
    for (uint64_t i = 0; !done; ++i) {
      panel.server.broadcast(to_window_event(StatsEvent{i, 0}));
      std::this_thread::sleep_for(10ms);
    }
  });

  struct Command {
    const char* name;
    const char* body;
    const char* answer;  // the start of the expected body
  };
  const Command commands[] = {
      {"app_version", "{}", R"("1.2.6")"},
      {"recent_jobs", "{}", "[]"},  // (the PIN's check would soon make them wait, as it should)
      {"load_config", "{}", R"({"backend_url")"},
  };
  // A command the flood starves runs into the client's 10 s read limit and fails here; how fast
  // they answer is the panel server benchmark's figure, not this test's.
  for (int i = 0; i < 60; ++i) {
    const auto& command = commands[i % 3];
    auto res = panel.invoke(command.name, command.body);
    ASSERT_TRUE(res) << command.name << " #" << i << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << command.name;
    EXPECT_TRUE(res->body.starts_with(command.answer)) << res->body;
  }
  // The streams are served, not only held: each gets the events (50 streams, several each).
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       load.events_received() < 50u * 10 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  done = true;
  events.join();

  EXPECT_EQ(load.streams_open(), 50);
  EXPECT_EQ(load.streams_ended(), 0);
  EXPECT_GE(load.events_received(), 50u * 10);
  EXPECT_GT(load.idle_closed_by_server(), 100u);
  EXPECT_GT(load.garbage_refused(), 0u);
}

}  // namespace
}  // namespace tekura
