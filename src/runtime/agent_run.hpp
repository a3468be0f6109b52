// One agent run: sign-in, announcement, the event stream with its refetch tick, reconnection, the
// heartbeat, and the job worker that prints.
#pragma once

#include <string>
#include <vector>

#include "api/print_queue.hpp"
#include "api/sse_decoder.hpp"
#include "core/channel.hpp"
#include "config/config.hpp"
#include "runtime/job_worker.hpp"
#include "runtime/runtime.hpp"

namespace tekura {

void run_agent(const RunScope& scope, const RuntimeServices& services, PrintDesk& desk, ReportLine reports);

// Claims queued jobs and queues the new ones; on a refused session (401) signs in once more and claims again.
void refetch_jobs(const BackendClient& client, const RunScope& scope, const Storage& storage,
                  const std::string& agent_id, const std::vector<std::string>& roles, JobWorker& jobs);

void run_heartbeat(const BackendClient& client, const RunScope& scope, const RuntimeTimings& timings,
                   const std::string& agent_id, const std::vector<std::string>& roles, const std::string& printer);

// "<base>/print-events/stream" when the base ends in "/api", else "<base>/api/print-events/stream".
std::string stream_url(const BackendClient& client);

}  // namespace tekura
