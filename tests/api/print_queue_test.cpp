/*
 * Checks how text from the backend turns into print jobs, and which requests the queue calls then
 * make. The parsing tests run tables of raw JSON against expected values, where a job is either
 * readable or kept as unreadable with a reason. The call tests sign in to a fake backend, script
 * its answers, make a call and compare the outcome with the requests the fake recorded. Bodies are
 * compared as whole strings, so the order of their keys is part of what is checked. Where a table
 * looks at requests, the record is cleared before each row, so that counts and indexes belong to
 * one call.
 */
#include "api/print_queue.hpp"

#include <gtest/gtest.h>

#include "support/fake_backend.hpp"

namespace tekura {
namespace {

using testing::FakeBackend;
using testing::ScriptedAnswer;

// An unreadable job keeps what can still name it (its key and number, whole numbers included),
// so that its failure can be reported and logged.
TEST(PrintJobRecord, AliasesNullsAndWhatMakesAJobUnreadable) {
  auto bad = [](PrintJob known, const char* reason) { return ListedJob{UnreadableJob{std::move(known), reason}}; };
  // Two spellings of one field spoil the job even when the second is null, while the same key
  // given twice just keeps the last value (id 1, then 2, reads as 2). The reason does not follow
  // the order of the text: tipo stands before job_type in its row, yet job_type is named first. In
  // the row with two bad fields only id is reported. A number is kept as text only if it is whole:
  // 7 becomes "7", 7.5 is dropped.
  struct Case {
    const char* text;
    ListedJob job;
  } cases[] = {
      {R"({"id":"1","rol":"cocina","tipo":"comanda","otro":5})",
       PrintJob{.id = "1", .target_role = "cocina", .job_type = "comanda"}},
      {R"({"role":"bar","tipo_impresion":"factura","area_name":null})",
       PrintJob{.target_role = "bar", .job_type = "factura"}},
      {R"({"impresion_id":"p","numero_pedido":"12","ticket_formateado":"QQ=="})",
       PrintJob{.impresion_id = "p", .numero_pedido = "12", .ticket_formateado = "QQ=="}},
      {R"({"id":"1","id":"2","otro":1,"otro":2})", PrintJob{.id = "2"}},
      {R"({"id":"k","rol":"cocina","role":"bar"})", bad({.id = "k"}, "el campo rol llega también como role")},
      {R"({"target_role":"a","rol":null})", bad({}, "el campo target_role llega también como rol")},
      {R"({"tipo":"a","job_type":"b"})", bad({}, "el campo job_type llega también como tipo")},
      {R"({"impresion_id":"p","numero_pedido":12,"ticket_formateado":"QQ=="})",
       bad({.impresion_id = "p", .numero_pedido = "12", .ticket_formateado = "QQ=="}, "el campo numero_pedido no es texto")},
      {R"({"id":7})", bad({.id = "7"}, "el campo id no es texto")},
      {R"({"id":7.5,"numero_pedido":true})", bad({}, "el campo id no es texto")},
      {R"({"id":"1","area_name":["x"]})", bad({.id = "1"}, "el campo area_name no es texto")},
      {R"(["id"])", bad({}, "el pedido no es un objeto JSON")},
      {R"(nope)", bad({}, "el pedido no es JSON válido")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_listed_job(c.text), c.job) << c.text;
    // Only a readable job is a job.
    const auto* readable = std::get_if<PrintJob>(&c.job);
    // get_if gives null for an unreadable row, so this parser must then answer nothing, even where
    // the other one could save the job's id.
    EXPECT_EQ(parse_print_job(c.text), readable ? std::optional(*readable) : std::nullopt) << c.text;
  }
}

TEST(PrintJobRecord, KeyAndLabel) {
  // The print id wins over the plain id, and an empty one counts as missing. With both empty there
  // is no key at all, rather than an empty key.
  struct KeyCase {
    PrintJob job;
    std::optional<std::string> key;
  } keys[] = {
      {PrintJob{.id = "i", .impresion_id = "p"}, "p"},
      {PrintJob{.id = "i"}, "i"},
      {PrintJob{.id = "i", .impresion_id = ""}, "i"},  // an empty print id cannot name a report URL
      {PrintJob{.id = "", .impresion_id = ""}, std::nullopt},
      {PrintJob{.id = ""}, std::nullopt},
      {PrintJob{}, std::nullopt},
  };
  for (const auto& c : keys) EXPECT_EQ(job_key(c.job), c.key) << c.job.id.value_or("-");

  // Blanks around the number are dropped: " 7 " becomes #7, and blanks alone become N/A. A leading
  // # is not doubled, and n/A comes out in capitals without a # in front.
  struct Case {
    std::optional<std::string> numero;
    const char* label;
  } cases[] = {{"123", "#123"}, {"#123", "#123"}, {"  n/A  ", "N/A"}, {std::nullopt, "N/A"},
               {"   ", "N/A"},   {" 7 ", "#7"},    {"N/A", "N/A"}};
  for (const auto& c : cases) EXPECT_EQ(order_label(PrintJob{.numero_pedido = c.numero}), c.label);
}

// Each job of an answer is read on its own: one bad job never hides the good ones beside it.
TEST(ClaimResponse, ArrayOrEnvelopeAndNothingElse) {
  using Jobs = std::vector<ListedJob>;
  Jobs one{PrintJob{.id = "1"}};
  // nullopt means that the answer itself cannot be read, which is not the same as an empty list.
  // An object without jobs gives an empty list, but a jobs value that is not an array makes the
  // whole answer unreadable.
  struct Case {
    const char* text;
    std::optional<Jobs> jobs;
  } cases[] = {
      {R"([{"id":"1"}])", one},
      {R"({"jobs":[{"id":"1"}],"total":1})", one},
      {R"({"ok":true})", Jobs{}},
      {R"([])", Jobs{}},
      {R"(5)", std::nullopt},
      {R"({"jobs":{}})", std::nullopt},
      {R"([{"id":1}])", Jobs{UnreadableJob{{.id = "1"}, "el campo id no es texto"}}},
      {R"({"jobs":[{"id":"1"},{"rol":"a","role":"b"},{"id":"3"}]})",
       Jobs{PrintJob{.id = "1"}, UnreadableJob{{}, "el campo rol llega también como role"}, PrintJob{.id = "3"}}},
      // A key the agent never reads, repeated in one job, loses no job of the answer.
      {R"([{"id":"1","meta":{"k":1,"k":2}},{"id":"2","extra":0,"extra":1}])", Jobs{PrintJob{.id = "1"}, PrintJob{.id = "2"}}},
      {R"({"total":1,"total":2,"jobs":[{"id":"1"}]})", one},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_claim_response(c.text), c.jobs) << c.text;
  // Unlike the claim parser, this one takes only a bare array, so the envelope is refused even
  // with an empty list inside. Elements are still judged one by one: the 7 below becomes an
  // unreadable job beside the good one.
  EXPECT_EQ(parse_job_array(R"({"jobs":[]})"), std::nullopt);
  EXPECT_EQ(parse_job_array(R"([{"id":"1"},7])"),
            (Jobs{PrintJob{.id = "1"}, UnreadableJob{{}, "el pedido no es un objeto JSON"}}));
}

class QueueCalls : public ::testing::Test {
 protected:
  // EXPECT is used because gtest's fatal ASSERT macros return from the function and cannot stand
  // in a constructor. Clearing drops the login request, so each test counts its own requests from
  // zero.
  QueueCalls() : client(*build_backend_client(fake.api_base())) {
    EXPECT_TRUE(login(client, state, "a@b.c", "x"));
    fake.clear_requests();
  }
  // Must stay above client: members are built in the order they are declared, and client's
  // initialiser asks the fake for its address.
  FakeBackend fake;
  BackendClient client;
  SharedState state;
  // The order matters, because the expected request bodies list the roles in this order.
  std::vector<std::string> roles{"cocina", "bar"};
};

TEST_F(QueueCalls, RegisterBodyHeadersAndTolerance) {
  ASSERT_TRUE(register_agent(client, state, "register", "ag-1", roles, "Cocina 1"));
  // The empresa_id in the first body comes from the login info. Removing it here lets the second
  // call show the body without it.
  state.set_login_info(std::nullopt);
  // Sends no roles either, which shows that an empty list is written as [] and not left out as the
  // company is.
  ASSERT_TRUE(register_agent(client, state, "heartbeat", "ag-1", {}, "Cocina 1"));
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["path"], "/api/agent/register");
  EXPECT_EQ(seen[0]["body"],
            R"({"agent_id":"ag-1","version":"1.2.6","roles":["cocina","bar"],"printer_name":"Cocina 1","empresa_id":"1"})");
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer " + *state.token());
  EXPECT_EQ(seen[0]["headers"]["user-agent"], "Tekura-Printer/1.2.6");
  EXPECT_EQ(seen[1]["path"], "/api/agent/heartbeat");
  // No stored company: the key is left out, never null.
  EXPECT_EQ(seen[1]["body"], R"({"agent_id":"ag-1","version":"1.2.6","roles":[],"printer_name":"Cocina 1"})");

  // No error text means success: 404 and 204 are both accepted here, while 500 and 401 fail with
  // the status line as the message.
  struct Case {
    int status;
    std::optional<std::string> error;
  } cases[] = {{404, std::nullopt}, {204, std::nullopt}, {500, "HTTP 500 Internal Server Error"},
               {401, "HTTP 401 Unauthorized"}};
  for (const auto& c : cases) {
    fake.script("POST", "/api/agent/heartbeat", {{.status = c.status}});
    auto result = register_agent(client, state, "heartbeat", "ag-1", roles, "p");
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error().message), c.error) << c.status;
  }
}

TEST_F(QueueCalls, WithoutATokenNothingIsSent) {
  state.set_token(std::nullopt);
  EXPECT_EQ(register_agent(client, state, "register", "a", roles, "p").error().message, "sin sesión activa");
  // Calls that have a fallback go through both steps and fail in each, which is why the same
  // reason appears twice in their messages.
  EXPECT_EQ(fetch_jobs(client, state, "a", roles, 10).error().message,
            "claim falló (sin sesión activa); fallback pendientes falló (sin sesión activa)");
  EXPECT_EQ(report_success(client, state, "k", "a", "p").error().message,
            "success falló (sin sesión activa); fallback delete falló (sin sesión activa)");
  EXPECT_TRUE(fake.requests().empty());
}

// Each row: how the claim and the pending list answer, and what fetch_jobs makes of it.
TEST_F(QueueCalls, FetchJobsClaimThenPendingList) {
  // A failed claim leads to the pending list, but an accepted claim with an unusable body does
  // not: it counts as no jobs. When both requests fail, a 401 from either one is the status
  // carried, so 401 then 500 gives 401, and so does 500 then 401. Without a 401 the second request
  // decides: 500 then 503 gives 503.
  struct Case {
    const char* name;
    ScriptedAnswer claim;
    std::optional<ScriptedAnswer> pending;  // nothing: the pending list must not be asked
    std::optional<std::vector<ListedJob>> jobs;
    std::string error;
    int status = 0;  // the status the error carries, for the runtime's decision to sign in again
  } cases[] = {
      {"empty array", {.body = "[]"}, {}, std::vector<ListedJob>{}, ""},
      {"envelope", {.body = R"({"jobs":[{"id":"1"}]})"}, {}, std::vector<ListedJob>{PrintJob{.id = "1"}}, ""},
      {"unreadable job is listed as such", {.body = R"([{"id":1}])"}, {},
       std::vector<ListedJob>{UnreadableJob{{.id = "1"}, "el campo id no es texto"}}, ""},
      {"number is an empty list", {.body = "7"}, {}, std::vector<ListedJob>{}, ""},
      {"body broken off is an empty list", {.body = R"([{"id":"1"}])", .stall_after = 3, .close = true}, {},
       std::vector<ListedJob>{}, ""},
      {"500 then pending list", {.status = 500}, ScriptedAnswer{.body = R"([{"id":"p"}])"},
       std::vector<ListedJob>{PrintJob{.id = "p"}}, ""},
      {"401 then unreadable pending list", {.status = 401}, ScriptedAnswer{.body = R"({"jobs":[]})"},
       std::vector<ListedJob>{}, ""},
      {"401 twice", {.status = 401}, ScriptedAnswer{.status = 401}, std::nullopt,
       "claim falló (401); fallback pendientes falló (401)", 401},
      {"401 then 500", {.status = 401}, ScriptedAnswer{.status = 500}, std::nullopt,
       "claim falló (401); fallback pendientes falló (HTTP 500 Internal Server Error)", 401},
      {"500 then 401", {.status = 500}, ScriptedAnswer{.status = 401}, std::nullopt,
       "claim falló (HTTP 500 Internal Server Error); fallback pendientes falló (401)", 401},
      {"500 then 503", {.status = 500}, ScriptedAnswer{.status = 503}, std::nullopt,
       "claim falló (HTTP 500 Internal Server Error); fallback pendientes falló (HTTP 503 Service Unavailable)", 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    fake.script("POST", "/api/orders/impresion/claim", {c.claim});
    if (c.pending) fake.script("GET", "/api/orders/impresion/pendientes", {*c.pending});
    auto result = fetch_jobs(client, state, "ag-1", roles, 10);
    if (c.jobs) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, *c.jobs);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_EQ(result.error().http_status, c.status);
    }
    // The whole list is compared, so a needless second request fails the row just as a missing one
    // does.
    auto lines = fake.request_lines();
    std::vector<std::string> expected{"POST /api/orders/impresion/claim"};
    if (c.pending) expected.push_back("GET /api/orders/impresion/pendientes");
    EXPECT_EQ(lines, expected);
  }
  // The record was last cleared at the start of the final row, so index 0 is that row's claim.
  EXPECT_EQ(fake.requests()[0]["body"], R"({"agent_id":"ag-1","roles":["cocina","bar"],"limit":10})");
}

// The first claim takes both queued jobs, so the second finds none. The rol key also shows that
// the aliases work through the whole call and not just in the parser.
TEST_F(QueueCalls, QueuedJobsAreClaimedOnce) {
  fake.enqueue_job(json::array({json{{"id", "1"}, {"rol", "cocina"}}, json{{"impresion_id", "2"}}}));
  auto first = fetch_jobs(client, state, "ag-1", roles, 10);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (std::vector<ListedJob>{PrintJob{.id = "1", .target_role = "cocina"}, PrintJob{.impresion_id = "2"}}));
  EXPECT_TRUE(fetch_jobs(client, state, "ag-1", roles, 10)->empty());
}

// Each row: how the report and its fallback answer, and the outcome.
TEST_F(QueueCalls, ReportsAndTheirFallbacks) {
  // What counts as done differs by request: the delete fallback takes 200 and 204 but not 202,
  // while the error fallback does take 202. When both steps fail, the message joins the two
  // reasons, the report's own first.
  struct Case {
    const char* name;
    bool success_report;  // false: failure report
    int first;
    std::optional<int> fallback;  // nothing: the fallback must not be called
    std::string error;            // empty: success
  } cases[] = {
      {"success 200", true, 200, {}, ""},
      {"success 500, delete 204", true, 500, 204, ""},
      {"success 500, delete 200", true, 500, 200, ""},
      {"success 500, delete 202", true, 500, 202,
       "success falló (HTTP 500 Internal Server Error); fallback delete falló (HTTP 202 Accepted)"},
      {"failure 201", false, 201, {}, ""},
      {"failure 404, put 202", false, 404, 202, ""},
      {"failure 500, put 500", false, 500, 500,
       "failure falló (HTTP 500 Internal Server Error); fallback error falló (HTTP 500 Internal Server Error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    std::string base = "/api/orders/impresion/k1";
    fake.script("POST", base + (c.success_report ? "/success" : "/failure"), {{.status = c.first}});
    // A success report falls back to deleting the job itself, a failure report to a PUT on the
    // job's error path.
    if (c.fallback) fake.script(c.success_report ? "DELETE" : "PUT", c.success_report ? base : base + "/error", {{.status = *c.fallback}});
    auto result = c.success_report ? report_success(client, state, "k1", "ag-1", "Caja")
                                   : report_failure(client, state, "k1", "ag-1", "sin papel");
    EXPECT_EQ(result ? std::string() : result.error().message, c.error);
    auto seen = fake.requests();
    // ASSERT, since the lines below index into the list and would read past the end of a short
    // one.
    ASSERT_EQ(seen.size(), c.fallback ? 2u : 1u);
    EXPECT_EQ(seen[0]["body"], c.success_report ? R"({"agent_id":"ag-1","printer_name":"Caja"})"
                                                : R"({"agent_id":"ag-1","error":"sin papel"})");
    if (c.fallback) {
      // The fallbacks carry less than the reports: the delete has no body, and the PUT leaves out
      // the agent id.
      EXPECT_EQ(seen[1]["body"], c.success_report ? "" : R"({"error":"sin papel"})");
    }
  }
}

// A key from the backend must not be able to steer the report to another endpoint.
TEST_F(QueueCalls, TheKeyStaysOnePathSegment) {
  // These keys hold characters that would change the URL if sent raw: a/b?c would add a path
  // segment and start a query string, and k#1 would lose what follows the #.
  for (std::string key : {"../x", "a/b?c", "..", "k#1"}) {
    fake.clear_requests();
    ASSERT_TRUE(report_success(client, state, key, "ag", "p")) << key;
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    // target is compared in encoded form and path in decoded form. Together they show that the key
    // was escaped on the way and still arrives whole.
    EXPECT_EQ(seen[0]["target"], "/api/orders/impresion/" + encode_path_segment(key) + "/success");
    EXPECT_EQ(seen[0]["path"], "/api/orders/impresion/" + key + "/success");
  }
  // The fake lists reports in the order they came, so the first two entries belong to the first
  // two keys above.
  auto reports = fake.state()["reports"];
  EXPECT_EQ(reports[0]["key"], "../x");
  EXPECT_EQ(reports[1]["key"], "a/b?c");
}

}  // namespace
}  // namespace tekura
