// The panel's routing decisions without sockets: what each request shape leads to.
#include "app/panel_routes.hpp"

#include <gtest/gtest.h>

namespace tekura {
namespace {

// Flattens a route into one line of text so the table can state each outcome as a string. A reply
// reads as its status, a space and its body, so a 404 with no body becomes "404 " with the
// trailing space.
std::string describe(const PanelRoute& route) {
  if (auto* reply = std::get_if<PanelReply>(&route)) return std::to_string(reply->status) + " " + reply->body;
  if (auto* run = std::get_if<RunCommand>(&route)) return "command " + std::string(run->command->name);
  if (auto* page = std::get_if<ServePage>(&route)) return "page " + page->path;
  if (std::holds_alternative<ShowWhere>(route)) return "where";
  // Reached by elimination: an alternative added to PanelRoute without its own branch above would
  // also read as "stream".
  return "stream";
}

// The rows pin the order of checks as well as the results. GET /ipc/other gives 401 without a
// token and 404 with one, so callers without the token don't learn which paths exist under /ipc/.
// /ipc/where needs no token but still answers 403 to a foreign host name.
TEST(PanelRoutes, EachRequestShapeLeadsWhereTheServerAlwaysSentIt) {
  struct Case {
    const char* method;
    const char* target;
    const char* token;  // X-Tekura-Token, nullptr when absent
    std::string expected;
    const char* host = "127.0.0.1:80";
    const char* origin = nullptr;
  };
  // The x delimiter is needed because the text itself contains a closing parenthesis followed by a
  // quote, which would end a plain raw string early.
  const std::string missing = R"x(401 "Falta el token del panel (cabecera X-Tekura-Token)")x";
  const std::string wrong = R"(401 "Token del panel no válido")";
  // Tokens in the query count for the event stream, not for commands. There the value is
  // percent-decoded (t0k%65n becomes t0ken), the first of two token parameters decides, and a
  // wrong header token is refused even beside a correct query token.
  for (const auto& c : std::vector<Case>{
           {"GET", "/", nullptr, "page /"},
           {"GET", "/assets/%69ndex.js?v=1", nullptr, "page /assets/index.js"},
           {"HEAD", "/monitor", nullptr, "page /monitor"},
           {"GET", "/ipc", nullptr, "page /ipc"},
           {"GET", "/ipc/other", "t0ken", "404 "},
           {"GET", "/ipc/other", nullptr, missing},
           {"PUT", "/", nullptr, "404 "},
           {"GET", "http://127.0.0.1:80/", nullptr, "404 "},
           {"POST", "/ipc/invoke/app_version", "t0ken", "command app_version"},
           {"POST", "/ipc/invoke/app%5Fversion", "t0ken", "command app_version"},
           {"POST", "/ipc/invoke/app_version?token=t0ken", nullptr, missing},
           {"POST", "/ipc/invoke/app_version", "t0ke", wrong},
           {"POST", "/ipc/invoke/nope", "t0ken", R"(404 "Comando desconocido: nope")"},
           {"POST", "/ipc/invoke/a.b", "t0ken", "404 "},
           {"POST", "/ipc/invoke/", "t0ken", "404 "},
           {"GET", "/ipc/invoke/app_version", "t0ken", "404 "},
           {"GET", "/ipc/events?token=t0ken", nullptr, "stream"},
           {"HEAD", "/ipc/events?token=t0ken", nullptr, "stream"},
           {"GET", "/ipc/events?v=2&token=t0k%65n", nullptr, "stream"},
           {"GET", "/ipc/events?token=nope&token=t0ken", nullptr, wrong},
           {"GET", "/ipc/events?token=t0ken", "nope", wrong},
           {"GET", "/ipc/events?token=", nullptr, wrong},
           {"POST", "/ipc/events", "t0ken", "404 "},
           {"GET", "/ipc/events", nullptr, missing},
           // A page without the token may learn which file holds the address, from this host only.
           {"GET", "/ipc/where", nullptr, "where"},
           {"POST", "/ipc/where", nullptr, "404 "},
           {"GET", "/ipc/where", nullptr, R"(403 "Host no permitido: use http://127.0.0.1:80")", "rebound.example:80"},
           {"GET", "/", nullptr, R"(403 "Host no permitido: use http://127.0.0.1:80")", "rebound.example:80"},
           {"GET", "/", nullptr, R"(403 "Host no permitido: use http://127.0.0.1:80")", nullptr},
           {"GET", "/", nullptr,
            R"(403 "Origen no permitido: solo el panel de este programa puede usar esta dirección")", "localhost:80",
            "http://evil.example"},
           {"POST", "/ipc/invoke/app_version", "t0ken", "command app_version", "localhost:80", "http://127.0.0.1:80"},
       }) {
    PanelRequest request;
    request.method = c.method;
    request.target = c.target;
    // A null host leaves the request's field untouched, which stands for a request without a Host
    // header; that row expects the same 403 as a foreign host.
    if (c.host) request.host = c.host;
    if (c.origin) request.origin = c.origin;
    if (c.token) request.token_header = c.token;
    EXPECT_EQ(describe(route_panel_request(request, 80, "t0ken")), c.expected) << c.method << " " << c.target;
  }
}

// The unit is the largest that divides the limit evenly: 65536 reads as 64 KiB, while 1000 is no
// multiple of 1024 and stays in bytes.
TEST(PanelRoutes, TheBodyLimitIsNamedInTheUnitItWasSetIn) {
  EXPECT_EQ(body_too_large_reply(1024 * 1024).body, R"("La petición es demasiado grande: el máximo es 1 MiB")");
  EXPECT_EQ(body_too_large_reply(64 * 1024).body, R"("La petición es demasiado grande: el máximo es 64 KiB")");
  EXPECT_EQ(body_too_large_reply(1000).body, R"("La petición es demasiado grande: el máximo es 1000 bytes")");
}

}  // namespace
}  // namespace tekura
