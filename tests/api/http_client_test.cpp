/*
 * Runs the HTTP client against scripted servers, beside table tests of the helpers for status
 * texts, path segments and redirects. A typical test scripts an answer for a method and path,
 * sends or streams a request, then compares the result with what the server recorded. Some
 * streaming tests steer the server from their handlers: a gated piece waits for a release, so a
 * client that holds data back cannot finish. Flags and deadlines are tested against servers that
 * go silent for longer than the test accepts. The TLS test depends on a server started outside and
 * is skipped without one.
 */
#include "api/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/scripted_http_server.hpp"

namespace tekura {
namespace {

using testing::BodyPiece;
using testing::ServerAnswer;
using testing::ScriptedHttpServer;
using namespace std::chrono_literals;

// Wine stands in for Windows in the cross build's test runs; a few of its library's ways differ.
bool running_under_wine() {
#ifdef _WIN32
  // Wine's ntdll exports this function and the one in Windows does not, so finding it is enough to
  // tell them apart.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// A code without a standard phrase keeps its number and gets the marker, as 299 does although it
// lies in the success range.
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

// Letters, digits and "-", "_", "~", "." stay; other bytes are encoded one by one, so "ñ", two
// bytes in UTF-8, becomes "%C3%B1". A key that is just "." or ".." has its dots encoded too,
// because URL handling would take it as a step in the path. In "../x" encoding the slash is
// enough: "..%2Fx" is no longer such a step.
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
  // Each call builds a new client. A test that relies on connections being reused must keep one
  // and copy it.
  HttpClient client(ClientOptions options = {}) { return *HttpClient::create(std::move(options)); }
  // The method is left at its default, which arrives as GET; tests that need another one set it
  // afterwards.
  HttpRequest get(const std::string& path) {
    HttpRequest r;
    r.url = server.origin() + path;
    return r;
  }
  ScriptedHttpServer server;
};

TEST_F(HttpClientTest, EveryMethodCarriesTheUserAgentAndItsBody) {
  auto http = client();
  // The order matters: the checks below pick the recorded requests by index, 1 for POST, 2 for PUT
  // and 3 for DELETE.
  for (std::string method : {"GET", "POST", "PUT", "DELETE"}) {
    server.script(method, "/echo", {{.status = 201, .body = "hecho"}});
    HttpRequest r = get("/echo");
    r.method = method;
    if (method == "POST" || method == "PUT") r.body = "{\"a\":1}";
    auto response = http.send(r);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "hecho");
  }
  auto seen = server.requests();
  // Stops the test here if a request is missing, before the indexing below would run past the end.
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& r : seen) EXPECT_EQ(r.headers.get("user-agent"), "Tekura-Printer/1.2.6") << r.method;
  EXPECT_EQ(seen[1].body, "{\"a\":1}");
  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].body, "{\"a\":1}");
  EXPECT_EQ(seen[3].method, "DELETE");
  EXPECT_EQ(seen[3].body, "");
}

// Job keys arrive percent-encoded: the library must neither decode nor encode them a second time.
TEST_F(HttpClientTest, TheTargetAndTheRequestHeadersArriveAsWritten) {
  // The key becomes "a%2Fb%20c%25%C3%B1". Decoding it on the way would split the segment at the
  // slash; encoding it again would turn "%2F" into "%252F".
  std::string key_path = "/jobs/" + encode_path_segment("a/b c%ñ");
  // Scripted without the query that the request adds: the answer is found by path, while the
  // recorded target keeps the query.
  server.script("GET", key_path, {{.body = "ok"}});
  HttpRequest r = get(key_path + "?desde=%C3%B1&x=1");
  r.headers = {{"Authorization", "Bearer abc.def"}, {"X-Empresa", "42"}};
  auto response = client().send(r);
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->body, "ok");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/jobs/a%2Fb%20c%25%C3%B1?desde=%C3%B1&x=1");
  EXPECT_EQ(seen[0].headers.get("authorization"), "Bearer abc.def");
  EXPECT_EQ(seen[0].headers.get("x-empresa"), "42");
}

TEST_F(HttpClientTest, WithoutAUserAgentOfItsOwnNoneIsSent) {
  ClientOptions options;
  // The default options carry a user agent, so it has to be removed explicitly.
  options.user_agent.reset();
  // Nothing is scripted for this path. Whatever status comes back passes, since an HTTP error
  // status still counts as an answered request.
  ASSERT_TRUE(client(options).send(get("/nada")));
  EXPECT_FALSE(server.requests()[0].headers.get("user-agent"));
}

TEST_F(HttpClientTest, AnswerHeadersKeepTheirOrderAndSpelling) {
  server.script("GET", "/cabeceras", {{.headers = {{"X-Beta", "2"}, {"X-Alfa", "1"}, {"x-alfa", "3"}}, .body = "{}"}});
  auto response = client().send(get("/cabeceras"));
  ASSERT_TRUE(response) << response.error().text;
  // Only the scripted headers are compared, because the answer also carries others, such as the
  // content-length looked up below.
  Headers ours;
  for (const auto& header : response->headers)
    if (header.first.starts_with("X-") || header.first.starts_with("x-")) ours.push_back(header);
  EXPECT_EQ(ours, (Headers{{"X-Beta", "2"}, {"X-Alfa", "1"}, {"x-alfa", "3"}}));
  // The lookup ignores case, and of the two matching headers the first one wins: "1", not "3".
  EXPECT_EQ(response->header("X-ALFA"), "1");
  EXPECT_EQ(response->header("content-length"), "2");
  EXPECT_FALSE(response->header("X-Gamma"));
}

TEST_F(HttpClientTest, CopiesWorkConcurrentlyThroughTheSharedPool) {
  // A times of -1 keeps the answer available for all 43 requests: 3 in sequence, then 4 threads
  // with 10 each.
  server.script("GET", "/api/areas-produccion", {{.status = 401, .body = "{}", .times = -1}});
  auto original = client();
  // One after another, a copy and an aborting copy go over the original's connection.
  auto abort = std::make_shared<std::atomic<bool>>(false);
  for (const auto& http : {original, HttpClient(original), original.with_abort(abort)})
    ASSERT_TRUE(http.send(get("/api/areas-produccion")));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The same connection number means the copies share the original's pool instead of opening
  // connections of their own.
  EXPECT_EQ(seen[1].connection, seen[0].connection);
  EXPECT_EQ(seen[2].connection, seen[0].connection);

  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([copy = original, &ok, this] {
      // Each thread sends through its own copy of the client. The counter rises only for an answer
      // with status 401, so a total of 40 means that no request failed.
      for (int i = 0; i < 10; ++i)
        if (auto r = copy.send(get("/api/areas-produccion")); r && r->status == 401) ++ok;
    });
  // The threads hold references to the local counter and to the fixture, so they must have ended
  // before the count is read and the test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 40);
}

// Connect means that no answer was obtained, and the status is then 0. Transfer means that an
// answer began but its body broke off, and the status is then the one received.
TEST_F(HttpClientTest, FailuresAreSortedByKind) {
  auto http = client();

  HttpRequest closed_port;
  closed_port.url = "http://127.0.0.1:1/x";
  auto refused = http.send(closed_port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect);
  EXPECT_FALSE(refused.error().text.empty());
  EXPECT_EQ(refused.error().status, 0);

  // A scheme other than the web's is refused as a connection failure, so a URL cannot be used to
  // read a local file.
  HttpRequest other_scheme;
  other_scheme.url = "file:///etc/passwd";
  auto refused_scheme = http.send(other_scheme);
  ASSERT_FALSE(refused_scheme);
  EXPECT_EQ(refused_scheme.error().kind, HttpErrorKind::Connect);

  // The answer had begun: its status goes with the error.
  server.script("GET", "/cortado", {{.body = "0123456789", .stall_after = 3, .close = true}});
  // The server closes after 3 of 10 bytes. The short body must be an error, not a success with
  // "012" in it.
  auto truncated = http.send(get("/cortado"));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind, HttpErrorKind::Transfer);
  EXPECT_FALSE(truncated.error().text.empty());
  EXPECT_EQ(truncated.error().status, 200);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAllowedAndOnlyOnTheWeb) {
  struct Case {
    const char* from;
    bool follow;
    std::string location;
    int status;  // 0: the request fails with a connection error
    // The paths this server must have seen, in order. They show whether the second request was
    // really made, which the final status alone would not.
    std::vector<std::string> targets;
  } cases[] = {
      {"/seguida", true, server.origin() + "/nuevo", 200, {"/seguida", "/nuevo"}},
      {"/relativa", true, "/nuevo", 200, {"/relativa", "/nuevo"}},
      {"/no-seguida", false, server.origin() + "/nuevo", 302, {"/no-seguida"}},
      {"/otro-esquema", true, "ftp://127.0.0.1:1/x", 0, {"/otro-esquema"}},
  };
  server.script("GET", "/nuevo", {{.body = "aqui", .times = -1}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // The server's record grows over all rows, so each row compares only the requests that came
    // after this count.
    size_t before = server.requests().size();
    server.script("GET", c.from, {ServerAnswer::redirect(302, c.location)});
    ClientOptions options;
    options.follow_redirects = c.follow;
    auto response = client(options).send(get(c.from));
    if (c.status == 0) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, HttpErrorKind::Connect);
    } else {
      ASSERT_TRUE(response) << response.error().text;
      EXPECT_EQ(response->status, c.status);
      if (c.status == 200) {
        EXPECT_EQ(response->body, "aqui");
      } else {
        // A redirect that is not followed is an ordinary successful answer, and its Location is
        // left for the caller to read.
        EXPECT_EQ(response->header("Location"), c.location);
      }
    }
    auto seen = server.requests();
    std::vector<std::string> targets;
    for (size_t i = before; i < seen.size(); ++i) targets.push_back(seen[i].target);
    EXPECT_EQ(targets, c.targets);
  }
}

TEST(RedirectRule, CredentialsStayOnTheirOriginAndNothingGoesFromHttpsToHttp) {
  struct Case {
    const char* from;
    const char* to;
    bool credentials;
    bool followed;
  } cases[] = {
      {"http://127.0.0.1:5/api/auth/login", "http://127.0.0.1:5/v2/login", true, true},
      {"http://Backend.Example:80/a", "http://backend.example/b", true, true},  // case and default port
      {"http://user:pw@127.0.0.1:5/a", "http://127.0.0.1:5/b", true, true},
      {"http://[::1]:8/a", "http://[::1]:8/b", true, true},
      {"http://127.0.0.1:5/a", "http://127.0.0.1:6/a", true, false},           // other port
      {"http://127.0.0.1:5/a", "http://localhost:5/a", true, false},           // other host name
      {"http://backend.example/a", "http://evil.example/a", true, false},
      {"http://backend.example/a", "http://backend.example.evil.example/a", true, false},
      {"http://[::1]:8/a", "http://[::1]:9/a", true, false},
      {"http://backend.example/a", "https://backend.example/a", true, true},   // upgrade of its own host
      {"http://backend.example:8080/a", "https://backend.example:8080/a", true, true},
      {"http://backend.example:8080/a", "https://backend.example/a", true, false},
      {"http://backend.example/a", "https://evil.example/a", true, false},      // an upgrade, but elsewhere
      {"https://backend.example/a", "http://backend.example/a", true, false},
      {"https://backend.example/a", "http://backend.example/a", false, false},  // never down to http
      {"https://storage.example/a", "http://cdn.example/a", false, false},
      {"http://storage.example/a", "http://cdn.example:81/a", false, true},   // a public file may move
      {"https://storage.example/a", "https://cdn.example/a", false, true},
      {"http://backend.example/a", "ftp://backend.example/a", false, false},
      {"http://backend.example/a", "http://:80/a", false, false},
      {"http://backend.example/a", "http://backend.example:99999/a", false, false},
  };
  for (const auto& c : cases) {
    // Returns the reason for refusing, or nothing when the redirect may be followed.
    auto refusal = redirect_refusal(c.from, c.to, c.credentials);
    EXPECT_EQ(!refusal, c.followed) << c.from << " -> " << c.to << (c.credentials ? " with" : " without")
                                    << " credentials: " << refusal.value_or("followed");
  }
}

// Header names are matched without regard to case. A body counts by being present, whatever it
// holds, so even an empty string makes the request one with credentials, while no body at all does
// not.
TEST(RedirectRule, CredentialsAreTheAuthorizationAndCookieHeadersOrABody) {
  struct Case {
    Headers headers;
    std::optional<std::string> body;
    bool credentials;
  } cases[] = {
      {{}, std::nullopt, false},
      {{{"Accept", "text/event-stream"}}, std::nullopt, false},
      {{{"authorization", "Bearer x"}}, std::nullopt, true},
      {{{"Cookie", "s=1"}}, std::nullopt, true},
      {{}, std::string(), true},
      {{{"Content-Type", "application/json"}}, std::string(R"({"password":"x"})"), true},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    r.headers = c.headers;
    r.body = c.body;
    EXPECT_EQ(carries_credentials(r), c.credentials) << ::testing::PrintToString(c.headers) << c.body.has_value();
  }
}

// Over loopback, through the library: a refused redirect reaches no other server and fails with the
// reason, while the same origin (and a request without credentials anywhere) is still followed.
TEST_F(HttpClientTest, ASignInOrATokenNeverFollowsARedirectToAnotherServer) {
  ScriptedHttpServer other;
  // Leads back to the same server under another host name, which the redirect rule treats as a
  // different origin.
  std::string other_host = "http://localhost:" + std::to_string(server.port());
  struct Case {
    const char* name;
    std::string method;
    int redirect_status;
    std::string location;
    Headers headers;
    std::optional<std::string> body;
    bool followed;
  } cases[] = {
      {"sign-in, same origin", "POST", 307, server.origin() + "/nuevo", {}, R"({"password":"x"})", true},
      {"sign-in, other port", "POST", 307, other.origin() + "/nuevo", {}, R"({"password":"x"})", false},
      {"sign-in, other host name", "POST", 308, other_host + "/nuevo", {}, R"({"password":"x"})", false},
      {"sign-in, 302 to another server", "POST", 302, other.origin() + "/nuevo", {}, R"({"password":"x"})", false},
      {"token, relative", "GET", 302, "/nuevo", {{"Authorization", "Bearer t"}}, std::nullopt, true},
      {"token, other port", "GET", 302, other.origin() + "/nuevo", {{"Authorization", "Bearer t"}}, std::nullopt,
       false},
      {"public file, other port", "GET", 302, other.origin() + "/nuevo", {}, std::nullopt, true},
  };
  // Both servers answer the target for GET and POST, so a redirect followed by mistake would
  // succeed and be noticed, even if the POST had been turned into a GET on the way.
  for (auto* s : {&server, &other}) {
    s->script("GET", "/nuevo", {{.body = "aqui", .times = -1}});
    s->script("POST", "/nuevo", {{.body = "aqui", .times = -1}});
  }
  auto http = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records grow over the rows, so the counts are taken first and only the difference is
    // judged.
    size_t here_before = server.requests().size();
    size_t there_before = other.requests().size();
    server.script(c.method, "/login", {ServerAnswer::redirect(c.redirect_status, c.location)});
    HttpRequest r = get("/login");
    r.method = c.method;
    r.headers = c.headers;
    r.body = c.body;
    auto response = http.send(r);
    size_t here = server.requests().size() - here_before;
    size_t there = other.requests().size() - there_before;
    if (c.followed) {
      ASSERT_TRUE(response) << response.error().text;
      EXPECT_EQ(response->body, "aqui");
      // The request for "/login" and the one for the target, on whichever server the target lives.
      EXPECT_EQ(here + there, 2u);
    } else {
      ASSERT_FALSE(response) << response->status;
      EXPECT_EQ(response.error().kind, HttpErrorKind::Connect);
      // A refused redirect has the same kind as a failed connection; only the text tells the two
      // apart.
      EXPECT_NE(response.error().text.find("redirección rechazada"), std::string::npos) << response.error().text;
      // This count catches a wrongly followed redirect to the other host name, which would come
      // back to this server and make it 2. The count below catches the ones to the other port.
      EXPECT_EQ(here, 1u);
      EXPECT_EQ(there, 0u);
    }
  }
}

// The deadline covers reading the body, not only waiting for the answer to start.
TEST_F(HttpClientTest, ABodyStillBeingReadAtTheDeadlineFailsWithATimeout) {
  ClientOptions options;
  // Well below the 20 s stall, so a client that applied its deadline only up to the head would
  // wait on and miss the 15 s bound below.
  options.total_timeout = 1500ms;
  server.script("GET", "/lento", {{.body = "0123456789", .stall_after = 4, .stall = 20s}});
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
  EXPECT_EQ(result.error().status, 200);
  // What arrived before the deadline has already been handed to the reader; the error does not
  // take it back.
  EXPECT_EQ(received, "0123");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);  // it gave up instead of waiting the stall out

  // A request's own timeout replaces the client's deadline.
  server.script("GET", "/lento", {{.body = "0123456789", .stall_after = 4, .stall = 20s}});
  HttpRequest shorter = get("/lento");
  // This client has the default options, so the timeout has to come from the request. It also goes
  // through send, which covers the call without handlers.
  shorter.timeout = 200ms;
  auto own = client().send(shorter);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().kind, HttpErrorKind::Timeout);
}

TEST_F(HttpClientTest, StreamsAnEventStreamPieceByPieceUntilTheReaderStops) {
  const std::string first = "event: print_job\ndata: {\"id\":\"1\"}\n\n";
  const std::string second = "event: print_job\ndata: {\"id\":\"2\"}\n\n";
  // The first event waits for the reader to have the head; a heartbeat follows the second, as the
  // backend's do.
  server.script("GET", "/api/print-events/stream",
                {{.headers = {{"Content-Type", "text/event-stream"}},
                  .pieces = {{.bytes = first, .gate = 1}, {.bytes = second, .pause = 100ms}, {.bytes = ":\n\n", .pause = 100ms}},
                  .hold_open = true}});
  HttpRequest r = get("/api/print-events/stream");
  r.headers = {{"Authorization", "Bearer abc"}, {"Accept", "text/event-stream"}};
  // Bounds a stuck exchange: if the client held the head back, the first event would never be
  // released, and the test would end with a Timeout instead of hanging.
  r.timeout = 20s;
  std::optional<ResponseHead> head;
  std::string received;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& h) {
    head = h;
    // The head arrives before any event exists: the reader can act on the status at once.
    server.release();
    return true;
  };
  handlers.on_chunk = [&](std::string_view piece) {
    received.append(piece);
    // Each event is 35 bytes long, so the reader asks to stop at 70. The heartbeat is sent 100 ms
    // later and must not be in the received text.
    return received.size() < first.size() + second.size();
  };
  auto result = client().stream(r, handlers);
  ASSERT_FALSE(result);
  // A handler that returns false ends the transfer as Cancelled, so a caller that stops on purpose
  // still gets an error and has to tell this kind from a real failure.
  EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
  EXPECT_EQ(result.error().status, 200);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // An open-ended stream announces no length, and the head must say so with an empty value rather
  // than 0.
  EXPECT_FALSE(head->content_length);
  EXPECT_EQ(received, first + second);
}

// Each event must reach the reader as it is sent, not once a buffer fills or more follows: the server
// sends nothing more until the reader has what came before, so a client that waits never finishes.
TEST_F(HttpClientTest, EachEventReachesTheReaderBeforeTheNextIsSent) {
  if (running_under_wine())
    GTEST_SKIP() << "wine's WinHttpReadData, on reading a chunk to its end, also waits for the next "
                    "chunk's size line before it returns the chunk";
  const std::vector<std::string> events = {"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"};
  std::vector<BodyPiece> pieces;
  // Piece i waits for release number i + 1. The head gives the first release, the first event the
  // second, and the second event the third.
  for (int i = 0; i < 3; ++i) pieces.push_back({.bytes = events[i], .gate = i + 1});
  server.script("GET", "/eventos", {{.pieces = pieces, .hold_open = true}});
  HttpRequest r = get("/eventos");
  r.timeout = 20s;
  std::string received;
  size_t complete = 0;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead&) {
    server.release();
    return true;
  };
  handlers.on_chunk = [&](std::string_view piece) {
    received.append(piece);
    // An event may arrive split over several calls, so the next one is released only when the text
    // so far ends with the whole expected event. The bound is tested first because it guards the
    // index.
    if (complete < events.size() && received.ends_with(events[complete])) {
      ++complete;
      server.release();
    }
    // False after the third event, which ends the transfer as Cancelled.
    return complete < events.size();
  };
  auto result = client().stream(r, handlers);
  ASSERT_FALSE(result);
  // A client that waited for more data before passing an event on would never cause the next
  // release and would end here with Timeout after 20 s.
  EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled) << result.error().text;
  EXPECT_EQ(received, events[0] + events[1] + events[2]);
}

TEST_F(HttpClientTest, ACancelFlagStopsASilentTransfer) {
  // One of the two bytes is sent, then nothing for 20 s, so no further data can wake the client to
  // look at the flag.
  server.script("GET", "/mudo", {{.body = "xx", .stall_after = 1, .stall = 20s}});
  std::atomic<bool> cancel{false};
  StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view) {
    cancel = true;  // as another thread would: the server then stays silent
    // Keeps returning true, so the stop can come only from the flag and not from the handler.
    return true;
  };
  // Only a pointer is handed over, so the flag has to outlive the transfer.
  handlers.cancel = &cancel;
  auto started = std::chrono::steady_clock::now();
  auto result = client().stream(get("/mudo"), handlers);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

// With a waker, a quiet stream sleeps: the cancel flag alone is not looked at until the waker is
// called, and then at once. (Without one, the flag is looked at on a timer.)
TEST_F(HttpClientTest, AWakeableStreamSleepsUntilItsWakerIsCalled) {
  server.script("GET", "/callado", {{.pieces = {{.bytes = "data: 1\n\n"}}, .hold_open = true}});
  std::atomic<bool> cancel{false};
  // The waker is stored by the stream's callback and called from the other thread. Holding the
  // lock during the call also keeps the stream from taking the waker back in the middle of it.
  std::mutex mutex;
  std::function<void()> wake;
  bool handed_back = false;
  StreamHandlers handlers;
  handlers.cancel = &cancel;
  handlers.on_waker = [&](std::function<void()> waker) {
    std::lock_guard lock(mutex);
    // The callback gets a usable waker at first and an empty function when it is taken back, so
    // the last call decides this value.
    handed_back = !waker;
    wake = std::move(waker);
  };
  std::atomic<bool> ended{false};
  bool ended_before_wake = true;
  std::thread other([&] {
    // Gives the stream time to deliver its only event and go quiet before the flag is set.
    std::this_thread::sleep_for(300ms);
    cancel = true;
    std::this_thread::sleep_for(1500ms);  // longer than any timer that looks at the flag
    // Read before the waker is called: if the stream has already ended here, it must have noticed
    // the flag by itself.
    ended_before_wake = ended;
    std::lock_guard lock(mutex);
    // Empty if the stream has already ended and taken its waker back.
    if (wake) wake();
  });
  auto result = client().stream(get("/callado"), handlers);
  ended = true;
  // The result of the other thread is a plain bool, so it may be read only after the join. The
  // join also has to come before the assertions that can leave the test early.
  other.join();
  EXPECT_FALSE(ended_before_wake) << "the stream looked at its flag without being woken";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(handed_back) << "the waker was not taken back before the transfer ended";
}

// Neither a server that has not begun its answer nor a stream gone quiet holds up either flag.
TEST_F(HttpClientTest, EitherFlagStopsASilentServer) {
  struct Case {
    const char* name;
    ServerAnswer answer;
    // Chooses which flag is raised: the one attached to the client through with_abort, or the one
    // given in the handlers.
    bool by_client_abort;
    int status;  // what the error carries: the answer's status once it had begun
  } cases[] = {
      {"sin respuesta, cancelación del lector", {.body = "nunca", .delay = 20s}, false, 0},
      {"sin respuesta, abort del cliente", {.body = "nunca", .delay = 20s}, true, 0},
      {"flujo callado, cancelación del lector", {.pieces = {{.bytes = "data: 1\n\n"}}, .hold_open = true}, false, 200},
      {"flujo callado, abort del cliente", {.pieces = {{.bytes = "data: 1\n\n"}}, .hold_open = true}, true, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.script("GET", "/callado", {c.answer});
    // Shared, because the thread keeps its own reference, while the handlers take only a raw
    // pointer and need the flag alive for the whole transfer.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto http = c.by_client_abort ? client().with_abort(flag) : client();
    // Neither a head nor a chunk handler is set here, so the flag is the only thing that can stop
    // the transfer.
    StreamHandlers handlers;
    if (!c.by_client_abort) handlers.cancel = flag.get();
    std::thread other([flag] {
      std::this_thread::sleep_for(300ms);
      *flag = true;
    });
    auto started = std::chrono::steady_clock::now();
    auto result = http.stream(get("/callado"), handlers);
    // Joined before the assertions: a failing one returns at once, and destroying a thread that is
    // still joinable ends the whole process.
    other.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
    // Without a head there is no status to report, so the delayed answers give 0; the quiet
    // streams had already sent theirs and give 200.
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  }
}

TEST_F(HttpClientTest, StreamedDownloadsReportTheAnnouncedLength) {
  std::string bytes(100'000, '\0');
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so zero bytes,
  // line ends and bytes above 127 must all pass unchanged.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  server.script("GET", "/downloads/app.bin", {{.headers = {{"Content-Type", "application/octet-stream"}}, .body = bytes}});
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
  // On success stream returns only the status; the body has gone through the chunk handler alone.
  EXPECT_EQ(*status, 200);
  // Compared as an optional, so a missing length fails as well as a wrong one.
  EXPECT_EQ(length, bytes.size());
  EXPECT_EQ(received, bytes);
}

// Certificates are checked against the system's store: a server whose certificate nobody signed is
// refused before anything is sent. The suite starts that server (scripts/tls-test-server.sh) and
// names it in TEKURA_UNTRUSTED_TLS_ORIGIN, or in the file TEKURA_UNTRUSTED_TLS_ORIGIN_FILE names.
TEST(HttpClientTls, AServerWithAnUntrustedCertificateIsRefused) {
  std::string origin;
  if (const char* given = std::getenv("TEKURA_UNTRUSTED_TLS_ORIGIN")) origin = given;
  // The file is read only if the variable gave no origin, and only its first line is used.
  if (const char* file = std::getenv("TEKURA_UNTRUSTED_TLS_ORIGIN_FILE"); origin.empty() && file)
    std::getline(std::ifstream(file), origin);
  if (origin.empty()) GTEST_SKIP() << "needs the test suite's TLS server";
  ClientOptions options;
  options.connect_timeout = 5s;
  options.total_timeout = 10s;
  auto http = *HttpClient::create(options);
  HttpRequest request;
  request.url = origin + "/";
  auto answer = http.send(request);
  ASSERT_FALSE(answer) << "answered " << answer->status;
  // A refused certificate is sorted with the connection failures, and the status stays 0 because
  // no HTTP answer ever began.
  EXPECT_EQ(answer.error().kind, HttpErrorKind::Connect) << answer.error().text;
  EXPECT_EQ(answer.error().status, 0);
}

}  // namespace
}  // namespace tekura
