// Print jobs as the backend sends them, and the agent's calls on the print queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/backend_client.hpp"
#include "core/print_journal.hpp"
#include "core/state.hpp"
#include "common/error.hpp"
#include "common/json_strict.hpp"

namespace tekura {

struct PrintJob {
  std::optional<std::string> id{};
  std::optional<std::string> impresion_id{};
  std::optional<std::string> numero_pedido{};
  std::optional<std::string> ticket_formateado{};  // standard Base64
  std::optional<std::string> target_role{};         // also sent as "rol" or "role"
  std::optional<std::string> job_type{};            // also sent as "tipo" or "tipo_impresion"
  std::optional<std::string> area_name{};

  bool operator==(const PrintJob&) const = default;
};

// A job the agent cannot read: what could be read of it (its key and order number also from whole
// numbers, so that its failure can still be reported and logged) and, in Spanish, what was wrong.
struct UnreadableJob {
  PrintJob known;
  std::string reason;
  bool operator==(const UnreadableJob&) const = default;
};

// One entry of a job list or event, readable or not. One bad job never costs the others theirs.
using ListedJob = std::variant<PrintJob, UnreadableJob>;

// Unreadable when the value is not an object, a field is not text or null, or a field comes under
// two of its names. A key repeated in the text itself counts once, with its last value.
ListedJob read_listed_job(const json& value);
// The same as text (text that is no JSON at all: unreadable, nothing known).
ListedJob parse_listed_job(std::string_view text);
// Only a readable job.
std::optional<PrintJob> print_job_from_json(const json& value);
std::optional<PrintJob> parse_print_job(std::string_view text);

// A bare array of jobs, or {"jobs": [...]} (no "jobs" key: no jobs), each entry read on its own.
// Nothing when the answer itself is no such list.
std::optional<std::vector<ListedJob>> parse_claim_response(std::string_view text);
// The pending list: a bare array of jobs only.
std::optional<std::vector<ListedJob>> parse_job_array(std::string_view text);

// `impresion_id`, else `id`; an empty one counts as absent. Nothing: the job cannot be printed.
std::optional<std::string> job_key(const PrintJob& job);
std::string order_label(const PrintJob& job);

// segment is "register" or "heartbeat".
Result<void> register_agent(const BackendClient& client, const SharedState& state, std::string_view segment,
                            std::string_view agent_id, const std::vector<std::string>& roles,
                            std::string_view printer_name);

Result<std::vector<ListedJob>> fetch_jobs(const BackendClient& client, const SharedState& state,
                                         std::string_view agent_id, const std::vector<std::string>& roles,
                                         uint32_t limit, JobSource* from = nullptr);

Result<void> report_success(const BackendClient& client, const SharedState& state, std::string_view key,
                            std::string_view agent_id, std::string_view printer_name);

Result<void> report_failure(const BackendClient& client, const SharedState& state, std::string_view key,
                            std::string_view agent_id, std::string_view error_text);

}  // namespace tekura
