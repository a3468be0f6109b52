/*
 * Checks how production areas are read from JSON, fetched from a series of candidate addresses,
 * and asked for by the command that also signs in. A fetch goes through the candidates in order
 * until one gives a readable list, and otherwise reports an error. The command builds on that: it
 * takes email, address and password from storage, uses or obtains a token in the shared state, and
 * signs in once more when the token has expired. A fake backend scripts the answers and records
 * the order of the requests.
 */
#include "api/production_areas.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/credentials.hpp"
#include "support/fake_backend.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
namespace {

using testing::FakeBackend;
using testing::ScriptedAnswer;
using namespace std::chrono_literals;

TEST(AreaRecord, ReadingRules) {
  using Areas = std::vector<AreaProduccionItem>;
  // One bad entry refuses the whole list, unlike print jobs, which are judged one by one. null is
  // taken as missing for sufijo_comanda and orden but not for activo, which must be a boolean when
  // present and reads as false when absent. orden must be whole and fit a signed 32-bit number:
  // 2147483648 is one above the largest, so it is refused.
  struct Case {
    const char* text;
    std::optional<Areas> areas;
  } cases[] = {
      {R"([{"id":"1","nombre":"Cocina"}])", Areas{{.id = "1", .nombre = "Cocina"}}},
      {R"([{"id":"2","nombre":"Bar","sufijo_comanda":"B","activo":true,"orden":-3,"x":[]}])",
       Areas{{.id = "2", .nombre = "Bar", .sufijo_comanda = "B", .activo = true, .orden = -3}}},
      {R"([{"id":"3","nombre":"P","sufijo_comanda":null,"orden":null,"activo":false}])",
       Areas{{.id = "3", .nombre = "P"}}},
      {R"([])", Areas{}},
      {R"([{"id":"1","nombre":"C","activo":null}])", std::nullopt},
      {R"([{"id":"1","nombre":"C"},{"id":"2"}])", std::nullopt},
      {R"([{"id":1,"nombre":"C"}])", std::nullopt},
      {R"([{"id":"1","nombre":"C","orden":2147483648}])", std::nullopt},
      {R"([{"id":"1","nombre":"C","orden":1.5}])", std::nullopt},
      {R"([{"id":"1","nombre":"C","activo":"si"}])", std::nullopt},
      {R"({"areas":[]})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_production_areas(c.text), c.areas) << c.text;
  // The writer puts out the optional keys as well, with null for the missing suffix, so its output
  // is fuller than what the reader asks for.
  EXPECT_EQ(area_to_json({.id = "1", .nombre = "C", .orden = 2}).dump(),
            R"({"id":"1","nombre":"C","sufijo_comanda":null,"activo":false,"orden":2})");
}

// Nothing is signed in during construction: each test makes its own client first, because the base
// address and the timeouts differ between tests.
class Areas : public ::testing::Test {
 protected:
  BackendClient client_for(const std::string& base, ClientOptions options = {}) {
    return *build_backend_client(base, options);
  }
  // A failed ASSERT in here leaves only this helper, and the calling test goes on, so later
  // failures may just follow from this one.
  void sign_in(const BackendClient& client) {
    ASSERT_TRUE(login(client, state, "a@b.c", "x"));
    fake.clear_requests();
  }
  FakeBackend fake;
  SharedState state;
  json one_area = json::array({json{{"id", "1"}, {"nombre", "Cocina"}, {"activo", true}, {"orden", 1}}});
};

TEST_F(Areas, CandidateOrderForBasesWithAndWithoutApi) {
  // A base that already ends in /api has two candidates, one without it has three. The trailing
  // slash of the first base must not turn up doubled in the requests or in the error text.
  struct Case {
    std::string base;
    std::vector<std::string> paths;
  } cases[] = {
      {fake.origin() + "/api/", {"/api/areas-produccion", "/api/ticket-config"}},
      {fake.origin(), {"/api/areas-produccion", "/areas-produccion", "/api/ticket-config"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto client = client_for(c.base);
    sign_in(client);
    // Every candidate is refused, so the search runs to its end and the error reported is that of
    // the last one.
    for (const auto& path : c.paths) fake.script("GET", path, {{.status = 404}});
    auto result = fetch_production_areas(client, state);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "GET " + fake.origin() + c.paths.back() + " retornó 404 Not Found");
    std::vector<std::string> expected;
    for (const auto& path : c.paths) expected.push_back("GET " + path);
    EXPECT_EQ(fake.request_lines(), expected);
    EXPECT_EQ(fake.requests()[0]["headers"]["authorization"], "Bearer " + *state.token());
  }
}

TEST_F(Areas, ReadableAnswersEndTheSearchAndUnreadableOnesAreSkipped) {
  auto client = client_for(fake.origin());
  sign_in(client);
  // A failed status and valid JSON of the wrong shape are both passed over, and the third
  // candidate supplies the list.
  fake.script("GET", "/api/areas-produccion", {{.status = 500}});
  fake.script("GET", "/areas-produccion", {{.body = R"({"no":"lista"})"}});
  fake.script("GET", "/api/ticket-config", {{.body = one_area.dump()}});
  auto found = fetch_production_areas(client, state);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<AreaProduccionItem>{{.id = "1", .nombre = "Cocina", .activo = true, .orden = 1}}));

  // An unreadable answer keeps the error of an earlier candidate.
  fake.script("GET", "/api/areas-produccion", {{.status = 500}});
  // The two later answers fail only by their content, so nothing replaces the 500 of the first
  // candidate.
  fake.script("GET", "/areas-produccion", {{.body = "{}"}});
  fake.script("GET", "/api/ticket-config", {{.body = "{}"}});
  EXPECT_EQ(fetch_production_areas(client, state).error().message,
            "GET " + fake.origin() + "/api/areas-produccion retornó 500 Internal Server Error");

  // No request failed by status this time, so there is no earlier error to pass on and the general
  // text is used.
  for (const char* path : {"/api/areas-produccion", "/areas-produccion", "/api/ticket-config"})
    fake.script("GET", path, {{.body = "{}"}});
  EXPECT_EQ(fetch_production_areas(client, state).error().message, "No se pudieron obtener áreas de producción");

  state.set_token(std::nullopt);
  EXPECT_EQ(fetch_production_areas(client, state).error().message, "sin sesión activa");
}

TEST_F(Areas, AHangingCandidateIsAbandonedAfterItsOwnTimeout) {
  ClientOptions options;
  options.area_request_timeout = 1500ms;  // the total deadline stays at its minute
  auto client = client_for(fake.api_base(), options);
  sign_in(client);
  // The answer is held back for 20 s, far beyond the 1.5 s that one candidate is allowed.
  fake.script("GET", "/api/areas-produccion", {{.body = "[]", .delay_ms = 20'000}});
  fake.script("GET", "/api/ticket-config", {{.body = one_area.dump()}});
  auto started = std::chrono::steady_clock::now();
  auto found = fetch_production_areas(client, state);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->size(), 1u);
  // The bound lies between the 1.5 s timeout and the 20 s delay: a slow machine still passes, but
  // waiting for the full answer would not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

  fake.script("GET", "/api/areas-produccion", {{.body = "[]", .delay_ms = 20'000}});
  fake.script("GET", "/api/ticket-config", {{.status = 404}});
  // Nothing is expected to listen on port 1, so connecting fails for each candidate and the last
  // one is named. Only the start of the message is compared, because the rest is the connection
  // error's own wording.
  auto client_down = client_for("http://127.0.0.1:1/api");
  EXPECT_TRUE(fetch_production_areas(client_down, state).error().message.starts_with(
      "Error conectando a http://127.0.0.1:1/api/ticket-config: "));
}

// The command takes no client, only state and storage, so these tests steer it through the stored
// settings instead of client_for.
class AreaCommand : public Areas {
 protected:
  // folder is declared before storage and therefore exists when its path is read here.
  AreaCommand() : storage{Paths::in_folder(folder.path()), std::make_shared<testing::MemorySecretStore>()} {}
  void configure(const std::string& email, const std::string& password) {
    // Starts from what is stored, so that only the email and the address change. The password is
    // stored by a call of its own, apart from the config.
    Config config = read_config(storage);
    config.email = email;
    config.backend_url = fake.api_base();
    ASSERT_TRUE(write_config(storage, config));
    ASSERT_TRUE(store_password(storage, password));
  }
  testing::TempFolder folder;
  Storage storage;
};

TEST_F(AreaCommand, NothingToAskWithoutAnEmailOrAnyWayToSignIn) {
  configure("  ", "clave");
  state.set_token("t");
  // Comparing with a plain vector also demands success: the answer must be an empty list and not
  // an error. The token set above does not help, since a blank email is enough to stop.
  EXPECT_EQ(get_production_areas(state, storage), std::vector<AreaProduccionItem>{});
  configure("a@b.c", "");
  state.set_token(std::nullopt);
  EXPECT_EQ(get_production_areas(state, storage), std::vector<AreaProduccionItem>{});
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AreaCommand, SignsInWhenNeededAndOnceMoreWhenTheTokenExpired) {
  configure("a@b.c", "clave");
  // The third argument is the value that the login leaves in login_info, checked below.
  fake.accept_login("a@b.c", "clave", "5");
  fake.set_areas(one_area);
  auto first = get_production_areas(state, storage);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(state.login_info(), "5");
  EXPECT_EQ(fake.request_lines(), (std::vector<std::string>{"POST /api/auth/login", "GET /api/areas-produccion"}));

  // The state still holds the old token, but the fake no longer accepts it. Both candidates are
  // tried before the command signs in and starts again from the first one, hence four requests.
  fake.expire_tokens();
  fake.clear_requests();
  auto again = get_production_areas(state, storage);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(fake.request_lines(),
            (std::vector<std::string>{"GET /api/areas-produccion", "GET /api/ticket-config", "POST /api/auth/login",
                                      "GET /api/areas-produccion"}));
}

TEST_F(AreaCommand, ErrorTexts) {
  configure("a@b.c", "clave");
  // The fake accepts only otra while clave is stored, so the sign-in is refused. The message
  // quotes the response body as it came, which is why JSON appears in it.
  fake.accept_login("a@b.c", "otra", std::nullopt);
  EXPECT_EQ(get_production_areas(state, storage).error().message,
            "Error autenticando con la base de datos de la empresa: login 401 Unauthorized: "
            R"({"error":"Credenciales inválidas"})");

  // A stored token that the backend refuses and a sign-in that fails: the first fetch's error is reported.
  state.set_token("caducado");
  // This 503 is what the first search ends with. The prefix expected below is the one for loading
  // areas, not the one for signing in, which shows whose error is reported.
  fake.script("GET", "/api/ticket-config", {{.status = 503}});
  EXPECT_EQ(get_production_areas(state, storage).error().message,
            "Error cargando áreas desde la base de datos: GET " + fake.api_base() +
                "/ticket-config retornó 503 Service Unavailable");
}

}  // namespace
}  // namespace tekura
