/*
 * Drives a real panel server over loopback HTTP and checks what its pages and commands receive. A
 * fixture starts the server on shared state and keeps the receiving end of the command channel, so
 * a test can see which commands got through without an agent running. Requests go in as POSTs
 * under /ipc/invoke/, and events come back on a stream at /ipc/events. Events handed to broadcast
 * are numbered from 1, and the snapshot reports the number it has reached, which lets a page join
 * the two. The last test calls the gate function directly, without a server.
 */
#include "app/panel_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "config/config.hpp"
#include "config/credentials.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
const PageSet& test_page_set();

namespace {

// Members are built in declaration order, so the folder, state and channels must stay declared
// above the receiver and the server that use them. Destruction runs in reverse, which ends the
// server before the folder goes away.
class PanelServerTest : public ::testing::Test {
 protected:
  PanelServerTest()
      : state(std::make_shared<SharedState>()),
        channels(std::make_shared<Channels>()),
        commands_rx(*channels->take_commands_rx()),
        server(CommandContext{state, channels, Storage{Paths::in_folder(folder.path()), std::make_shared<testing::MemorySecretStore>(false)}, {}, {}},
               test_page_set(), "secret-token") {
    // The port is known only once the server has started. Tests need it for connecting and also
    // for building Host and Origin values, because the gate compares the port too.
    port = *server.start();
  }

  httplib::Headers with_token(std::string token = "secret-token") { return {{"X-Tekura-Token", token}}; }
  // Empty headers are replaced by the valid token, so a test that wants a request without a token
  // has to pass some unrelated header instead.
  httplib::Result invoke(const std::string& name, const std::string& body, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", port);
    if (headers.empty()) headers = with_token();
    return client.Post("/ipc/invoke/" + name, headers, body, "application/json");
  }

  testing::TempFolder folder;
  std::shared_ptr<SharedState> state;
  std::shared_ptr<Channels> channels;
  Receiver<AgentCommand> commands_rx;
  PanelServer server;
  uint16_t port = 0;
};

TEST_F(PanelServerTest, CommandsAnswerResultsAndErrorsOverHttp) {
  struct Case {
    const char* name;
    const char* body;
    int status;
    std::string answer;
  };
  // An empty body counts as an empty object, while an array is refused. Bad arguments give 400 and
  // an unknown name 404, with the message as a JSON string in both cases. The x delimiter on one
  // raw string is needed because its text contains a parenthesis followed by a quote, which would
  // end a plain one.
  for (const auto& [name, body, status, answer] : std::vector<Case>{
           {"app_version", "{}", 200, R"("1.2.6")"},
           {"app_version", "", 200, R"("1.2.6")"},
           {"start_agent", "{}", 200, "null"},
           {"verify_admin_pin", R"({"pin":"0000"})", 200, "false"},
           {"verify_admin_pin", "{}", 400, R"("comando verify_admin_pin: falta el argumento `pin` o no es un texto")"},
           {"save_config", R"({"args":{"backend_url":"b"}})", 400,
            R"x("comando save_config: falta el argumento `args` o no es un objeto de configuración (campo `intervalo`)")x"},
           {"save_config", "[1]", 400, R"("comando save_config: los argumentos deben ser un objeto JSON")"},
           {"no_such_command", "{}", 404, R"("Comando desconocido: no_such_command")"},
       }) {
    auto res = invoke(name, body);
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, status) << name;
    EXPECT_EQ(res->body, answer) << name;
  }
  // The start_agent case above answered null but left its command in the channel. It has to be
  // read before the receiver is closed below.
  EXPECT_EQ(commands_rx.try_recv(), AgentCommand::Start);

  // With the receiver closed, the command can no longer be delivered, and the caller gets that
  // failure as a 400 instead of a null that looks like success.
  commands_rx.close();
  auto closed = invoke("stop_agent", "{}");
  EXPECT_EQ(closed->status, 400);
  EXPECT_EQ(closed->body, R"("channel closed")");
}

TEST_F(PanelServerTest, SaveAndLoadConfigGoThroughTheRealFileAndStore) {
  // The backend address is a network setting: the administrator PIN opens it first.
  ASSERT_EQ(invoke("verify_admin_pin", R"({"pin":"2468"})")->body, "true");
  // The values are chosen to be changed on the way: the spaces around the address are trimmed, an
  // interval of 1 comes back as 5, and the empty printer_name is filled from the one printer in
  // the list.
  auto saved = invoke("save_config", R"({"args":{"backend_url":" http://127.0.0.1:9/api ","intervalo":1,"email":"a@b",
    "printer_name":"","supabase_url":"http://127.0.0.1:9","password":"pw","printers":[
    {"id":"1","name":"Caja","role":"caja","printer_name":"127.0.0.1:9100"}]}})");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->body, R"("Config guardada. Contraseña guardada de respaldo local")");
  auto loaded = invoke("load_config", "{}");
  auto view = json::parse(loaded->body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : view.items()) keys.push_back(k);
  // Comparing a vector fixes the order of the keys as well as their names, so an added field, such
  // as the password itself, fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"backend_url", "intervalo", "email", "printer_name", "paper_width",
                                            "buzzer_enabled", "agent_roles", "printers", "supabase_url", "has_password",
                                            "has_supabase_key", "notifications"}));
  EXPECT_EQ(view["backend_url"], "http://127.0.0.1:9/api");
  EXPECT_EQ(view["intervalo"], 5);
  EXPECT_EQ(view["printer_name"], "127.0.0.1:9100");
  EXPECT_EQ(view["has_password"], true);
  EXPECT_EQ(view["has_supabase_key"], false);
  // The closing quote is part of the search: it matches the saved password as a JSON value but not
  // the has_password key.
  EXPECT_EQ(loaded->body.find("pw\""), std::string::npos);
}

TEST_F(PanelServerTest, TheGateRefusesForeignCallersBeforeAnyCommandRuns) {
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  std::string ours = "127.0.0.1:" + std::to_string(port);
  // The wrong token has the right length and differs only in its last character; the short one is
  // a prefix of the real token. The foreign cases carry a valid token, so only their Origin or
  // Host can cause the 403.
  for (const auto& [what, headers, status] : std::vector<Case>{
           {"no token", {{"X-Other", "1"}}, 401},
           {"wrong token", {{"X-Tekura-Token", "secret-tokeX"}}, 401},
           {"short token", {{"X-Tekura-Token", "secret"}}, 401},
           {"foreign origin", {{"X-Tekura-Token", "secret-token"}, {"Origin", "http://evil.example"}}, 403},
           {"foreign host", {{"X-Tekura-Token", "secret-token"}, {"Host", "evil.example:" + std::to_string(port)}}, 403},
           {"our origin", {{"X-Tekura-Token", "secret-token"}, {"Origin", "http://" + ours}}, 200},
           {"localhost", {{"X-Tekura-Token", "secret-token"}, {"Host", "localhost:" + std::to_string(port)}}, 200},
       }) {
    auto res = invoke("start_agent", "{}", headers);
    ASSERT_TRUE(res) << what;
    EXPECT_EQ(res->status, status) << what;
  }
  // Only the two accepted calls reached the runtime.
  EXPECT_TRUE(commands_rx.try_recv());
  EXPECT_TRUE(commands_rx.try_recv());
  EXPECT_FALSE(commands_rx.try_recv());

  httplib::Client client("127.0.0.1", port);
  // The stream takes its token from the query string instead of the header. Pages need no token,
  // as /monitor shows below, but the Host check still covers them.
  EXPECT_EQ(client.Get("/ipc/events")->status, 401);
  EXPECT_EQ(client.Get("/ipc/events?token=nope")->status, 401);
  EXPECT_EQ(client.Get("/", {{"Host", "rebound.example:" + std::to_string(port)}})->status, 403);
  auto page = client.Get("/monitor");
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(PanelServerTest, EventStreamDeliversEveryEventInOrderToEachPage) {
  // Each thread writes only its own element, and the test reads them after both joins, so no lock
  // is needed.
  std::vector<std::string> received[2];
  std::atomic<int> connected{0};
  auto reader = [&](int index) {
    httplib::Client client("127.0.0.1", port);
    std::string buffer;
    client.Get("/ipc/events?token=secret-token", [&](const httplib::Response&) { ++connected; return true; },
               [&](const char* data, size_t len) {
                 // A chunk may hold part of a frame or several frames, so bytes are collected and
                 // cut at each blank line; the remainder waits for the next chunk.
                 buffer.append(data, len);
                 size_t end;
                 while ((end = buffer.find("\n\n")) != std::string::npos) {
                   received[index].push_back(buffer.substr(0, end));
                   buffer.erase(0, end + 2);
                 }
                 // Returning false cancels the request. The stream has no end of its own, so this
                 // is what lets the thread finish after three frames.
                 return received[index].size() < 3;
               });
  };
  std::thread a(reader, 0), b(reader, 1);
  while (connected < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // both subscriptions registered
  server.broadcast(to_window_event(AgentStatus::Connecting));
  // The line break inside the message must reach the page escaped within the JSON. A raw one would
  // split the data field of the event frame.
  server.broadcast(to_window_event(LogEvent{"línea\ncon salto", LocalTime{}, LogLevel::Warning}));
  server.broadcast(to_window_event(StatsEvent{1, 2}));
  a.join();
  b.join();
  std::vector<std::string> expected = {
      "id: 1\nevent: status\ndata: \"Connecting\"",
      "id: 2\nevent: log\ndata: {\"ts\":\"1970-01-01T00:00:00+00:00\",\"level\":\"Warning\",\"message\":\"línea\\ncon salto\"}",
      "id: 3\nevent: stats\ndata: {\"printed\":1,\"errors\":2,\"since_ms\":0}"};
  EXPECT_EQ(received[0], expected);
  EXPECT_EQ(received[1], expected);
}

TEST_F(PanelServerTest, SnapshotTellsWhatTheEventsSaidAndWhatTheAgentHolds) {
  server.broadcast(to_window_event(AgentStatus::Connecting));
  server.broadcast(to_window_event(LogEvent{"Pedido #7 impreso en Cocina", LocalTime{}, LogLevel::Success}));
  server.broadcast(to_window_event(AgentStatus::Sse));
  server.broadcast(to_window_event(StatsEvent{1, 0}));
  server.broadcast(to_window_event(UpdateProgressEvent{5, 10}));
  // These values are set on the shared state without an event, so the snapshot has to combine them
  // with what it remembers from the broadcasts.
  state->running = true;
  state->applying_update = true;
  state->set_pending_update(UpdateInfo{"9.0.0", "http://127.0.0.1:1/n.exe", "ab", "", true});

  auto res = invoke("agent_snapshot", "{}");
  ASSERT_EQ(res->status, 200) << res->body;
  // Five broadcasts give sequence 5, and the log line keeps number 2 because it was the second of
  // them. Of the two status events the later one, Sse, is the one reported.
  EXPECT_EQ(res->body,
            R"({"sequence":5,"status":"Sse","running":true,"stats":{"printed":1,"errors":0,"since_ms":0},)"
            R"("service":{"state":"stopped","since_ms":0,"cause":"unknown","detail":""},"printers":[],"jobs":[],)"
            R"("pending_update":{"latest":"9.0.0","url":"http://127.0.0.1:1/n.exe","sha256":"ab","notes":"","mandatory":true},)"
            R"("update_under_way":true,"update_progress":{"downloaded":5,"total":10},"download_progress":null,)"
            R"("update_error":null,"log":[{"sequence":2,"ts":"1970-01-01T00:00:00+00:00","level":"Success",)"
            R"("message":"Pedido #7 impreso en Cocina"}]})");

  // A dismissed offer is gone from the next snapshot although no event says so.
  state->set_pending_update(std::nullopt);
  EXPECT_EQ(json::parse(invoke("agent_snapshot", "{}")->body)["pending_update"], nullptr);
}

// A page subscribes, then takes the snapshot while events keep coming: the snapshot's lines and
// the streamed events numbered after it add up to every line once, in order, with no gap.
TEST_F(PanelServerTest, SnapshotAndLaterEventsJoinWithoutGapOrRepeat) {
  constexpr uint64_t kEvents = 1500;
  std::atomic<bool> connected{false};
  std::vector<std::pair<uint64_t, std::string>> streamed;  // (id, message)
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", port);
    std::string buffer;
    client.Get("/ipc/events?token=secret-token", [&](const httplib::Response&) { connected = true; return true; },
               [&](const char* data, size_t len) {
                 buffer.append(data, len);
                 size_t end;
                 while ((end = buffer.find("\n\n")) != std::string::npos) {
                   std::string frame = buffer.substr(0, end);
                   buffer.erase(0, end + 2);
                   // Only numbered frames carry an event to record; anything else on the stream is
                   // skipped.
                   if (!frame.starts_with("id: ")) continue;
                   uint64_t id = std::stoull(frame.substr(4));
                   auto data_at = frame.find("data: ");
                   streamed.emplace_back(id, json::parse(frame.substr(data_at + 6))["message"].get<std::string>());
                 }
                 // The empty check must come first, since back() on an empty vector is undefined.
                 // Reading stops at the event numbered kEvents, which is the last one sent.
                 return streamed.empty() || streamed.back().first < kEvents;
               });
  });
  while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the stream is registered
  std::thread emitter([&] {
    for (uint64_t i = 1; i <= kEvents; ++i) {
      server.broadcast(to_window_event(LogEvent{std::to_string(i), LocalTime{}, LogLevel::Info}));
      // The pauses stretch the burst over at least 15 ms, so that the snapshot requested after
      // about 3 ms can fall in the middle of it.
      if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  json snapshot = json::parse(invoke("agent_snapshot", "{}")->body);
  emitter.join();
  reader.join();

  uint64_t seen = snapshot["sequence"].get<uint64_t>();
  std::vector<uint64_t> shown;
  for (const auto& line : snapshot["log"]) {
    EXPECT_EQ(line["message"], std::to_string(line["sequence"].get<uint64_t>()));
    shown.push_back(line["sequence"].get<uint64_t>());
  }
  // Does what a page would do: with a snapshot at 400, streamed events up to 400 are dropped as
  // already shown and 401 onwards are appended. Message and number agree because the server is new
  // and the log events are its only broadcasts.
  for (const auto& [id, message] : streamed) {
    EXPECT_EQ(message, std::to_string(id));
    if (id > seen) shown.push_back(id);
  }
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), kEvents);
  for (size_t i = 1; i < shown.size(); ++i) ASSERT_EQ(shown[i], shown[i - 1] + 1) << "at " << i << ", snapshot " << seen;
  // The log may begin above 1, but the first line must come from the snapshot: with seen at 400, a
  // first line of 401 would mean its log was empty. If nothing had been sent yet, seen is 0 and
  // the first line must be 1.
  EXPECT_LE(shown.front(), std::max<uint64_t>(seen, 1));
}

TEST(PanelGate, ChecksHostThenOriginThenToken) {
  struct Case {
    const char* host;
    const char* origin;
    const char* token;
    GateVerdict verdict;
  };
  // Several cases break more than one rule, and the verdict names the first one checked: a wrong
  // port with a foreign origin and no token is ForeignHost. A Host without a port is refused as
  // well, and the literal origin "null" is foreign, unlike an absent one.
  for (const auto& [host, origin, token, verdict] : {
           Case{"127.0.0.1:80", nullptr, "t", GateVerdict::Allowed},
           Case{"127.0.0.1:81", "http://evil", nullptr, GateVerdict::ForeignHost},
           Case{"127.0.0.1", nullptr, "t", GateVerdict::ForeignHost},
           Case{"localhost:80", "http://evil", nullptr, GateVerdict::ForeignOrigin},
           Case{"localhost:80", "http://localhost:80", nullptr, GateVerdict::MissingToken},
           Case{"localhost:80", "null", "t", GateVerdict::ForeignOrigin},
           Case{"localhost:80", nullptr, "u", GateVerdict::WrongToken},
       }) {
    // Presence is passed separately from the text, so a missing header is not confused with an
    // empty one. This is what separates MissingToken from WrongToken.
    EXPECT_EQ(check_gate(host, origin ? origin : "", origin != nullptr, token ? token : "", token != nullptr, 80, "t", true),
              verdict)
        << host << " " << (origin ? origin : "-");
  }
}

}  // namespace
}  // namespace tekura
