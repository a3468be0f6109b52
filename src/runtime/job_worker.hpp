// The job worker of a run: takes each job from the run's channel, prints it on the printer its role
// chooses and reports the outcome to the backend. With a print journal, a job printed before (in
// this process or an earlier one) is never printed again: its success report is sent once more.
#pragma once

#include <vector>

#include <asio/thread_pool.hpp>

#include "api/print_queue.hpp"
#include "config/config.hpp"
#include "core/channel.hpp"
#include "runtime/runtime.hpp"

namespace tekura {

// A job as it reached the run, and by which way.
struct Delivery {
  PrintJob job;
  JobSource source = JobSource::stream;
  // Set when the job could not be read: `job` then holds only what could be, and this says why.
  std::optional<std::string> unreadable{};
  // Not a job: staff asked for the printed ticket of the job with this key again (runtime/reprint.hpp).
  std::optional<std::string> reprint{};
};

// Ends when the run stops or every sender of `jobs` is gone. Success reports go to `blocking` so a
// slow backend never delays the next ticket.
void run_job_worker(const BackendClient& client, const std::vector<PrinterMapping>& candidates,
                    const std::string& agent_id, const RunScope& scope, const RuntimeTimings& timings,
                    Receiver<Delivery> jobs, asio::thread_pool& blocking);

}  // namespace tekura
