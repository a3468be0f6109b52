// One agent run: sign-in, announcement, the event stream with its refetch tick, reconnection, the
// heartbeat, and the job worker that prints.
#pragma once

#include <string>
#include <vector>

#include "api/print_queue.hpp"
#include "api/sse_decoder.hpp"
#include "app/channel.hpp"
#include "config/config.hpp"
#include "runtime/runtime.hpp"

namespace tekura {

void run_agent(const RunScope& scope, const RuntimeServices& services, asio::thread_pool& blocking);

// Claims queued jobs and queues the new ones; on "401" signs in once more and claims again.
void refetch_jobs(const BackendClient& client, const RunScope& scope, const Storage& storage,
                  const std::string& agent_id, const std::vector<std::string>& roles, const Sender<PrintJob>& jobs);

void run_heartbeat(const BackendClient& client, const RunScope& scope, const RuntimeTimings& timings,
                   const std::string& agent_id, const std::vector<std::string>& roles, const std::string& printer);

void run_job_worker(const BackendClient& client, const std::vector<PrinterMapping>& candidates,
                    const std::string& agent_id, const RunScope& scope, const RuntimeTimings& timings,
                    Receiver<PrintJob> jobs, asio::thread_pool& blocking);

// "<base>/print-events/stream" when the base ends in "/api", else "<base>/api/print-events/stream".
std::string stream_url(const BackendClient& client);

// The reconnection waits: 2, 4, 8, 10, 10... seconds, back to 2 after a successful sign-in.
class ReconnectBackoff {
 public:
  ReconnectBackoff(int first, int max) : first_(first), max_(max), delay_(first) {}
  int current() const { return delay_; }
  void waited() { delay_ = std::min(delay_ * 2, max_); }
  void signed_in() { delay_ = first_; }

 private:
  int first_, max_, delay_;
};

}  // namespace tekura
