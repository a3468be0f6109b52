/*
 * Reads print jobs out of JSON and makes the agent's calls on the backend's print queue. Requests
 * go through send_authorised, which adds the stored token; list bodies then pass through
 * parse_claim_response or parse_job_array to read_listed_job, which judges each entry by itself.
 * Fetching jobs, reporting success and reporting failure each have a second endpoint that is tried
 * when the first call fails, and both_failed merges the two outcomes. A token must therefore be in
 * SharedState before these calls, or both attempts fail without sending anything.
 */
#include "api/print_queue.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "build_settings.hpp"
#include "common/text.hpp"

namespace tekura {
namespace {

// Ties one PrintJob member to the JSON names it may arrive under. The array holds three names, so
// a fourth alias needs a larger one.
struct FieldNames {
  std::optional<std::string> PrintJob::*field;
  std::array<std::string_view, 3> names;  // unused slots are empty
};

// read_listed_job fills only the members listed here, so a new PrintJob field stays empty until it
// has a row. Fields are checked in this order, which also decides which problem is reported when a
// job has several.
const FieldNames kJobFields[] = {
    {&PrintJob::id, {"id"}},
    {&PrintJob::impresion_id, {"impresion_id"}},
    {&PrintJob::numero_pedido, {"numero_pedido"}},
    {&PrintJob::ticket_formateado, {"ticket_formateado"}},
    {&PrintJob::target_role, {"target_role", "rol", "role"}},
    {&PrintJob::job_type, {"job_type", "tipo", "tipo_impresion"}},
    {&PrintJob::area_name, {"area_name"}},
};

// Nothing is returned only when the value is no array. A bad entry stays in the list as an
// UnreadableJob, so the result has as many entries as the array.
std::optional<std::vector<ListedJob>> jobs_from_array(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<ListedJob> jobs;
  jobs.reserve(value.size());
  for (const auto& item : value) jobs.push_back(read_listed_job(item));
  return jobs;
}

// Identity fields sent as whole numbers still name the job for its failure report and log line.
bool is_identity(std::optional<std::string> PrintJob::*field) {
  return field == &PrintJob::id || field == &PrintJob::impresion_id || field == &PrintJob::numero_pedido;
}

// Sends with the stored token; without one nothing is sent. A failed request becomes the HTTP library's text.
Result<BackendAnswer> send_authorised(const BackendClient& client, const SharedState& state, HttpRequest request) {
  // The token is read again for each request, so a fallback call uses whatever token is stored by
  // then.
  auto bearer = bearer_header(state);
  if (!bearer) return std::unexpected(bearer.error());
  request.headers.emplace_back("Authorization", std::move(*bearer));
  auto response = send_to_backend(client, request);
  if (!response) return std::unexpected(network_error(response.error()));
  return std::move(*response);
}

std::unexpected<Error> unexpected_status(int status) {
  return fail_with_status(status, fmt::format("HTTP {}", status_text(status)));
}

// The outcome when a call and its fallback both fail: the template names both messages, first call first.
// The combined error keeps a refused session (401) of either call, so the runtime signs in again;
// otherwise the fallback's status.
template <typename T>
Result<T> both_failed(std::string_view what, const Error& first, const Result<T>& second) {
  // A fallback that worked settles the matter: its result is returned and the first error is
  // dropped.
  if (second) return second;
  // For example, 401 then 500 gives 401, while 500 then 404 gives 404.
  int status = first.http_status == 401 ? 401 : second.error().http_status;
  // The template is a run-time value, so fmt cannot check it while compiling. It must be a valid
  // format with at most two placeholders, or fmt throws here.
  return fail_with_status(status, fmt::format(fmt::runtime(what), first.message, second.error().message));
}

json agent_body(std::string_view agent_id) {
  json body = json::object();
  body["agent_id"] = std::string(agent_id);
  return body;
}

// Only the key is encoded. The suffix is appended as it stands and must bring its own slash; an
// empty one addresses the job itself.
std::string report_url(const BackendClient& client, std::string_view key, std::string_view suffix) {
  return api_url(client, fmt::format("orders/impresion/{}{}", encode_path_segment(key), suffix));
}

// A call whose answer only counts by its status: 200..299 is success.
Result<void> expect_2xx(Result<BackendAnswer> response) {
  if (!response) return std::unexpected(response.error());
  if (!response->ok()) return unexpected_status(response->status);
  return {};
}

Result<std::vector<ListedJob>> claim(const BackendClient& client, const SharedState& state, std::string_view agent_id,
                                    const std::vector<std::string>& roles, uint32_t limit) {
  json body = agent_body(agent_id);
  body["roles"] = roles;
  body["limit"] = limit;
  auto response = send_authorised(client, state, json_request("POST", api_url(client, "orders/impresion/claim"), body));
  if (!response) return std::unexpected(response.error());
  if (response->status == 401) return fail_with_status(401, "401");
  if (!response->ok()) return unexpected_status(response->status);
  // A 2xx answer with an unreadable body, including one that broke off, counts as success with no
  // jobs. fetch_jobs therefore does not turn to the pending list in that case.
  return parse_claim_response(response->body).value_or(std::vector<ListedJob>{});
}

Result<std::vector<ListedJob>> pending_list(const BackendClient& client, const SharedState& state) {
  HttpRequest request;
  request.url = api_url(client, "orders/impresion/pendientes");
  auto response = send_authorised(client, state, std::move(request));
  if (!response) return std::unexpected(response.error());
  if (response->status == 401) return fail_with_status(401, "401");
  if (!response->ok()) return unexpected_status(response->status);
  return parse_job_array(response->body).value_or(std::vector<ListedJob>{});
}

}  // namespace

// For {"id": 7, "rol": "a", "role": "b"} the id is not text, which becomes the reported problem,
// but "7" is kept. The two role names then clash, so target_role is emptied and the first problem
// stands. The result is an UnreadableJob whose known part still has its id.
ListedJob read_listed_job(const json& value) {
  if (!value.is_object()) return UnreadableJob{{}, "el pedido no es un objeto JSON"};
  PrintJob job;
  std::optional<std::string> problem;
  // Reads on after the first problem: the fields that are fine still name the job.
  for (const auto& field : kJobFields) {
    std::string_view given;
    for (auto name : field.names) {
      if (name.empty()) continue;
      auto it = value.find(std::string(name));
      if (it == value.end()) continue;
      // `given` is set before the null test further down, so a null under one name and a text
      // under another also count as a clash.
      if (!given.empty()) {
        if (!problem) problem = fmt::format("el campo {} llega también como {}", given, name);
        // Neither of the two values can be preferred, so the one already stored is dropped too.
        job.*field.field = std::nullopt;
        break;
      }
      given = name;
      if (it->is_null()) continue;
      if (it->is_string()) {
        job.*field.field = it->get<std::string>();
        continue;
      }
      if (!problem) problem = fmt::format("el campo {} no es texto", name);
      // Only whole numbers are kept: 7 becomes "7", while 7.0 is a floating-point value to the
      // JSON library and leaves the field empty.
      if (is_identity(field.field) && it->is_number_integer()) job.*field.field = it->dump();
    }
  }
  if (problem) return UnreadableJob{std::move(job), std::move(*problem)};
  return job;
}

ListedJob parse_listed_job(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return UnreadableJob{{}, "el pedido no es JSON válido"};
  return read_listed_job(*value);
}

std::optional<PrintJob> print_job_from_json(const json& value) {
  auto listed = read_listed_job(value);
  if (auto* job = std::get_if<PrintJob>(&listed)) return std::move(*job);
  return std::nullopt;
}

std::optional<PrintJob> parse_print_job(std::string_view text) {
  auto listed = parse_listed_job(text);
  if (auto* job = std::get_if<PrintJob>(&listed)) return std::move(*job);
  return std::nullopt;
}

std::optional<std::vector<ListedJob>> parse_claim_response(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::nullopt;
  if (value->is_array()) return jobs_from_array(*value);
  if (!value->is_object()) return std::nullopt;
  auto jobs = value->find("jobs");
  if (jobs == value->end()) return std::vector<ListedJob>{};
  return jobs_from_array(*jobs);
}

std::optional<std::vector<ListedJob>> parse_job_array(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::nullopt;
  return jobs_from_array(*value);
}

// An empty identifier cannot be remembered nor name a report URL, so it counts as absent.
std::optional<std::string> job_key(const PrintJob& job) {
  if (job.impresion_id && !job.impresion_id->empty()) return job.impresion_id;
  if (job.id && !job.id->empty()) return job.id;
  return std::nullopt;
}

// " 12 " becomes "#12" and "#12" stays as it is. A missing or blank number, or "n/a" in any letter
// case, becomes "N/A" without a "#".
std::string order_label(const PrintJob& job) {
  std::string s = trimmed(job.numero_pedido.value_or("N/A"));
  auto lower_ascii = [](std::string text) {
    for (auto& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  if (s.empty() || lower_ascii(s) == "n/a") return "N/A";
  if (s.starts_with('#')) return s;
  return fmt::format("#{}", s);
}

Result<void> register_agent(const BackendClient& client, const SharedState& state, std::string_view segment,
                            std::string_view agent_id, const std::vector<std::string>& roles,
                            std::string_view printer_name) {
  json body = agent_body(agent_id);
  body["version"] = std::string(build::app_version);
  body["roles"] = roles;
  body["printer_name"] = std::string(printer_name);
  // The company is whatever the last sign-in stored; without one the key is left out rather than
  // sent as null.
  if (auto company = state.login_info()) body["empresa_id"] = *company;
  auto response = send_authorised(client, state,
                                  json_request("POST", api_url(client, fmt::format("agent/{}", segment)), body));
  if (!response) return std::unexpected(response.error());
  // A backend without this endpoint is tolerated.
  if (response->status == 404 || response->ok()) return {};
  return unexpected_status(response->status);
}

Result<std::vector<ListedJob>> fetch_jobs(const BackendClient& client, const SharedState& state,
                                         std::string_view agent_id, const std::vector<std::string>& roles,
                                         uint32_t limit, JobSource* from) {
  auto claimed = claim(client, state, agent_id, roles, limit);
  if (from) *from = JobSource::claim;
  if (claimed) return claimed;
  // The pending list is asked for without roles, agent id or limit, so a caller must not rely on
  // `limit` or on role filtering when `from` says pending_list.
  auto pending = pending_list(client, state);
  // Set before the outcome is known: after a double failure `from` also names the pending list.
  if (from) *from = JobSource::pending_list;
  return both_failed("claim falló ({}); fallback pendientes falló ({})", claimed.error(), pending);
}

Result<void> report_success(const BackendClient& client, const SharedState& state, std::string_view key,
                            std::string_view agent_id, std::string_view printer_name) {
  json body = agent_body(agent_id);
  body["printer_name"] = std::string(printer_name);
  auto reported = expect_2xx(send_authorised(client, state, json_request("POST", report_url(client, key, "/success"), body)));
  if (reported) return {};

  HttpRequest removal;
  removal.method = "DELETE";
  removal.url = report_url(client, key, "");
  // The lambda moves `removal` away, so it can run only once. It accepts just 200 and 204, which
  // is narrower than expect_2xx: a 202 counts as a failed removal.
  auto removed = [&]() -> Result<void> {
    auto response = send_authorised(client, state, std::move(removal));
    if (!response) return std::unexpected(response.error());
    if (response->status == 200 || response->status == 204) return {};
    return unexpected_status(response->status);
  }();
  return both_failed("success falló ({}); fallback delete falló ({})", reported.error(), removed);
}

Result<void> report_failure(const BackendClient& client, const SharedState& state, std::string_view key,
                            std::string_view agent_id, std::string_view error_text) {
  json body = agent_body(agent_id);
  body["error"] = std::string(error_text);
  auto reported = expect_2xx(send_authorised(client, state, json_request("POST", report_url(client, key, "/failure"), body)));
  if (reported) return {};

  // The fallback body carries only the error text, without the agent id that the first call sends.
  json fallback = json::object();
  fallback["error"] = std::string(error_text);
  auto marked = expect_2xx(send_authorised(client, state, json_request("PUT", report_url(client, key, "/error"), fallback)));
  return both_failed("failure falló ({}); fallback error falló ({})", reported.error(), marked);
}

}  // namespace tekura
