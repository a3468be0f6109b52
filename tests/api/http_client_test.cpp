#include "api/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_backend.hpp"

namespace tekura {
namespace {

using testing::FakeBackend;
using testing::ScriptedAnswer;
using namespace std::chrono_literals;

TEST(StatusText, CodeAndStandardPhraseOrTheUnknownMarker) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {{200, "200 OK"},
               {202, "202 Accepted"},
               {401, "401 Unauthorized"},
               {404, "404 Not Found"},
               {500, "500 Internal Server Error"},
               {599, "599 <unknown status code>"},
               {299, "299 <unknown status code>"}};
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.status;
}

TEST(EncodePathSegment, KeepsEveryKeyInsideOneSegment) {
  struct Case {
    const char* key;
    const char* encoded;
  } cases[] = {{"abc-123_X~y.z", "abc-123_X~y.z"},
               {"../x", "..%2Fx"},
               {"a/b?c", "a%2Fb%3Fc"},
               {"..", "%2E%2E"},
               {".", "%2E"},
               {"a b#%", "a%20b%23%25"},
               {"ñ", "%C3%B1"}};
  for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.key), c.encoded) << c.key;
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClient client(ClientOptions options = {}) { return *HttpClient::create(std::move(options)); }
  HttpRequest get(const std::string& path) {
    HttpRequest r;
    r.url = fake.origin() + path;
    return r;
  }
  FakeBackend fake;
};

TEST_F(HttpClientTest, EveryMethodCarriesTheUserAgentAndItsBody) {
  auto http = client();
  for (std::string method : {"GET", "POST", "PUT", "DELETE"}) {
    fake.script(method, "/echo", {{.status = 201, .body = "hecho"}});
    HttpRequest r = get("/echo");
    r.method = method;
    if (method == "POST" || method == "PUT") r.body = "{\"a\":1}";
    auto response = http.send(r);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "hecho");
  }
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& r : seen) EXPECT_EQ(r["headers"]["user-agent"], "Tekura-Printer/1.2.6") << r["method"];
  EXPECT_EQ(seen[1]["body"], "{\"a\":1}");
  EXPECT_EQ(seen[2]["method"], "PUT");
  EXPECT_EQ(seen[3]["body"], "");
}

TEST_F(HttpClientTest, WithoutAUserAgentOfItsOwnNoneIsSent) {
  ClientOptions options;
  options.user_agent.reset();
  ASSERT_TRUE(client(options).send(get("/nada")));
  EXPECT_FALSE(fake.requests()[0]["headers"].contains("user-agent"));
}

TEST_F(HttpClientTest, CopiesWorkConcurrentlyThroughTheSharedPool) {
  auto original = client();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([copy = original, &ok, this] {
      for (int i = 0; i < 10; ++i)
        if (auto r = copy.send(get("/api/areas-produccion")); r && r->status == 401) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 40);
}

TEST_F(HttpClientTest, FailuresAreSortedByKind) {
  auto http = client();

  HttpRequest closed_port;
  closed_port.url = "http://127.0.0.1:1/x";
  auto refused = http.send(closed_port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect);
  EXPECT_FALSE(refused.error().text.empty());

  HttpRequest other_scheme;
  other_scheme.url = "file:///etc/passwd";
  auto refused_scheme = http.send(other_scheme);
  ASSERT_FALSE(refused_scheme);
  EXPECT_EQ(refused_scheme.error().kind, HttpErrorKind::Connect);

  fake.script("GET", "/cortado", {{.body = "0123456789", .stall_after = 3, .close = true}});
  auto truncated = http.send(get("/cortado"));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind, HttpErrorKind::Transfer);
}

// The deadline covers reading the body, not only waiting for the answer to start.
TEST_F(HttpClientTest, ABodyStillBeingReadAtTheDeadlineFailsWithATimeout) {
  ClientOptions options;
  options.total_timeout = 1500ms;
  fake.script("GET", "/lento", {{.body = "0123456789", .stall_after = 4, .stall_ms = 20'000}});
  std::string received;
  StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view piece) {
    received.append(piece);
    return true;
  };
  auto started = std::chrono::steady_clock::now();
  auto result = client(options).stream(get("/lento"), handlers);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout);
  EXPECT_EQ(received, "0123");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);  // it gave up instead of waiting the stall out

  // A request's own timeout replaces the client's deadline.
  fake.script("GET", "/lento", {{.body = "0123456789", .stall_after = 4, .stall_ms = 20'000}});
  HttpRequest shorter = get("/lento");
  shorter.timeout = 200ms;
  auto own = client().send(shorter);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().kind, HttpErrorKind::Timeout);
}

TEST_F(HttpClientTest, StreamsAnEventStreamPieceByPieceUntilTheReaderStops) {
  auto http = client();
  // Sign in through the fake so the stream accepts us.
  HttpRequest login;
  login.method = "POST";
  login.url = fake.api_base() + "/auth/login";
  login.body = R"({"email":"a@b.c","password":"x"})";
  login.headers.emplace_back("Content-Type", "application/json");
  auto token = json::parse(http.send(login)->body)["token"].get<std::string>();

  HttpRequest r = get("/api/print-events/stream");
  r.headers = {{"Authorization", "Bearer " + token}, {"Accept", "text/event-stream"}};
  std::optional<ResponseHead> head;
  std::string received;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& h) {
    head = h;
    // The head arrives before any event exists: the reader can act on the status at once.
    fake.push_event("print_job", R"({"id":"1"})");
    return true;
  };
  handlers.on_chunk = [&](std::string_view piece) {
    received.append(piece);
    return received.find("\n\n") == std::string::npos;
  };
  auto result = http.stream(r, handlers);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(received, "event: print_job\ndata: {\"id\":\"1\"}\n\n");
}

TEST_F(HttpClientTest, ACancelFlagStopsASilentTransfer) {
  fake.script("GET", "/mudo", {{.body = "xx", .stall_after = 1, .stall_ms = 20'000}});
  std::atomic<bool> cancel{false};
  StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view) {
    cancel = true;  // as another thread would: the server then stays silent
    return true;
  };
  handlers.cancel = &cancel;
  auto started = std::chrono::steady_clock::now();
  auto result = client().stream(get("/mudo"), handlers);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST_F(HttpClientTest, StreamedDownloadsReportTheAnnouncedLength) {
  std::string bytes(100'000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  fake.put_file("/downloads/app.bin", bytes, "application/octet-stream");
  std::optional<uint64_t> length;
  std::string received;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& h) {
    length = h.content_length;
    return true;
  };
  handlers.on_chunk = [&](std::string_view piece) {
    received.append(piece);
    return true;
  };
  auto status = client().stream(get("/downloads/app.bin"), handlers);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(length, bytes.size());
  EXPECT_EQ(received, bytes);
}

}  // namespace
}  // namespace tekura
