/*
 * Checks how a backend address and a path become a URL, how the stored token becomes a header, and
 * what a sign-in sends, reports and leaves behind. The sign-in tests mostly share a fixture whose
 * client points at a fake backend: they prepare an answer, call login, then look at the result,
 * the shared state and, in one case, the recorded request. The redirect test uses two bare servers
 * instead, so it can see whether the second was ever contacted.
 */
#include "api/backend_client.hpp"

#include <gtest/gtest.h>

#include "support/fake_backend.hpp"
#include "support/scripted_http_server.hpp"

namespace tekura {
namespace {

using testing::FakeBackend;
using testing::ScriptedAnswer;

TEST(ApiUrl, OneApiSegmentWhateverTheBaseAndPathLookLike) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"http://h/api", "auth/login", "http://h/api/auth/login"},
      {"http://h/api///", "auth/login", "http://h/api/auth/login"},
      {"http://h", "auth/login", "http://h/api/auth/login"},
      {"http://h/", "//auth/login", "http://h/api/auth/login"},
      {"http://h/API", "auth/login", "http://h/API/api/auth/login"},
      {"", "auth/login", "/api/auth/login"},
      {"/api", "x", "/api/x"},
      {" http://h/api ", "x", " http://h/api /api/x"},  // white space is not trimmed
  };
  for (const auto& c : cases) {
    auto client = build_backend_client(c.base);
    ASSERT_TRUE(client);
    EXPECT_EQ(api_url(*client, c.path), c.url) << c.base << " + " << c.path;
  }
  // The slashes are already gone from the stored base_url, not only from the URLs built on it.
  EXPECT_EQ(build_backend_client("http://h/api//")->base_url, "http://h/api");
}

// With no token the result is an error carrying a message, not a header with an empty token in it.
TEST(BearerHeader, NeedsAStoredToken) {
  SharedState state;
  auto missing = bearer_header(state);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "sin sesión activa");
  state.set_token("abc");
  EXPECT_EQ(bearer_header(state), "Bearer abc");
}

class Login : public ::testing::Test {
 protected:
  Login() : client(*build_backend_client(fake.api_base())) {}
  // Must stay declared before the client: members are built in this order, and the client's
  // initialiser asks the fake for its address.
  FakeBackend fake;
  BackendClient client;
  SharedState state;
};

TEST_F(Login, SendsTheCredentialsInOrderWithoutAuthorisation) {
  // A token is already stored, so the missing authorization header checked at the end shows that
  // login leaves it out even when there is one.
  state.set_token("old");
  fake.accept_login("ana@example.com", "clave", "7");
  ASSERT_TRUE(login(client, state, "ana@example.com", "clave"));
  EXPECT_EQ(state.token(), "fake-token-1");
  // The company given to accept_login comes back in the answer and ends up as the login info.
  EXPECT_EQ(state.login_info(), "7");

  auto r = fake.requests().at(0);
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/api/auth/login");
  // Compared as text, so the key order and the absence of spaces are part of the check.
  EXPECT_EQ(r["body"], R"({"email":"ana@example.com","password":"clave"})");
  EXPECT_EQ(r["headers"]["content-type"], "application/json");
  EXPECT_EQ(r["headers"]["user-agent"], "Tekura-Printer/1.2.6");
  EXPECT_FALSE(r["headers"].contains("authorization"));
}

// How each answer of the sign-in ends: the error text, or the token and company stored.
TEST_F(Login, AnswersAndWhatTheyLeaveInTheSharedState) {
  // On a 200 the body is parsed; any other status gives "login", the status text and the body.
  // Invalid UTF-8 in that body is replaced: the single byte FF becomes the three bytes EF BF BD.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> error;  // nothing: success
    // The values expected afterwards. Rows that fail expect the old pair, since a failed sign-in
    // must change neither; a success without a company expects nothing, since the old company must
    // not stay with a new token.
    std::optional<std::string> token;
    std::optional<std::string> company;
  } cases[] = {
      {"company of the user", 200, R"({"token":"t1","user":{"empresa_id":"7"}})", {}, "t1", "7"},
      {"top-level company wins", 200, R"({"token":"t2","empresa_id":"3","user":{"empresa_id":"7"}})", {}, "t2", "3"},
      {"no company clears the old one", 200, R"({"token":"t3","user":null,"extra":1})", {}, "t3", std::nullopt},
      {"numeric company is unreadable", 200, R"({"token":"t4","empresa_id":7})", "parseando respuesta de login",
       "old", "old-company"},
      {"numeric user company too", 200, R"({"token":"t4","user":{"empresa_id":7}})", "parseando respuesta de login",
       "old", "old-company"},
      {"not JSON", 200, "<html>", "parseando respuesta de login", "old", "old-company"},
      {"repeated key: the last one", 200, R"({"token":"a","token":"b"})", {}, "b", std::nullopt},
      {"repeated unread key", 200, R"({"token":"t5","x":1,"x":2,"user":{"z":0,"z":0}})", {}, "t5", std::nullopt},
      {"null token", 200, R"({"token":null})", "sin token en respuesta", "old", "old-company"},
      {"missing token", 200, R"({})", "sin token en respuesta", "old", "old-company"},
      {"refused, empty body", 401, "", "login 401 Unauthorized: ", "old", "old-company"},
      {"refused with text", 403, "no autorizado", "login 403 Forbidden: no autorizado", "old", "old-company"},
      {"bad UTF-8 mended", 500, "mal\xff", "login 500 Internal Server Error: mal\xEF\xBF\xBD", "old", "old-company"},
      {"unknown status", 599, "x", "login 599 <unknown status code>: x", "old", "old-company"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one state, so both values are put back before each; otherwise a row would
    // start from what the previous one stored.
    state.set_token("old");
    state.set_login_info("old-company");
    fake.script("POST", "/api/auth/login", {{.status = c.status, .body = c.body}});
    auto result = login(client, state, "a@b.c", "x");
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, *c.error);
    } else {
      EXPECT_TRUE(result) << result.error().message;
    }
    EXPECT_EQ(state.token(), c.token);
    EXPECT_EQ(state.login_info(), c.company);
  }
}

// The answer had begun: its body counts as unreadable, the request itself did not fail.
TEST_F(Login, ABodyThatBreaksOffIsUnreadableNotAConnectionFailure) {
  struct Case {
    int status;
    const char* error;
  } cases[] = {{200, "parseando respuesta de login"}, {401, "login 401 Unauthorized: "}};
  for (const auto& c : cases) {
    // Only the first 4 of the 13 body bytes, {"to, are sent before the connection closes. With
    // status 200 that is a parse failure; with 401 the text after the status stays empty and does
    // not show the fragment.
    fake.script("POST", "/api/auth/login", {{.status = c.status, .body = R"({"token":"t"})", .stall_after = 4, .close = true}});
    auto result = login(client, state, "a@b.c", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_FALSE(state.token());
  }
}

TEST_F(Login, AnUnreachableBackendIsAConnectionError) {
  auto unreachable = *build_backend_client("http://127.0.0.1:1/api");
  auto result = login(unreachable, state, "a@b.c", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "conectando al backend");
  // The message is fixed, while the underlying reason travels separately in cause; only its
  // presence is checked.
  EXPECT_FALSE(result.error().cause.empty());
  EXPECT_FALSE(state.token());
}

// A sign-in sent elsewhere is not followed; the user learns where it was sent and that the password
// stayed here, not a bare "conectando al backend".
TEST(LoginRedirect, ARedirectToAnotherServerSaysWhereAndKeepsThePassword) {
  testing::ScriptedHttpServer here;
  testing::ScriptedHttpServer other;
  const std::string elsewhere = other.origin() + "/api/auth/login";
  // A 307 asks for the same POST with the same body, so following it would hand the password to
  // the other server.
  here.script("POST", "/api/auth/login", {testing::ServerAnswer::redirect(307, elsewhere)});
  auto client = *build_backend_client(here.origin() + "/api");
  SharedState state;
  auto result = login(client, state, "a@b.c", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "El servidor redirige a otra dirección (" + elsewhere + "); no se envía la contraseña");
  // No request at all may arrive there, not merely none with the password.
  EXPECT_TRUE(other.requests().empty());
}

}  // namespace
}  // namespace tekura
