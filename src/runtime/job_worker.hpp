// The job worker of a run: takes each job from the run's channel, remembers it, asks the print
// journal what it calls for, routes it and hands it to the print desk, whose printers' lanes print
// it; the outcome goes back to the backend in the job's order. With a print journal, a job printed
// before (in this process or an earlier one) is never printed again: its success report is sent
// once more.
#pragma once

#include <memory>
#include <vector>

#include "api/print_queue.hpp"
#include "config/config.hpp"
#include "core/channel.hpp"
#include "runtime/runtime.hpp"

namespace tekura {

class PrintDesk;

// A job as it reached the run, and by which way.
struct Delivery {
  PrintJob job;
  JobSource source = JobSource::stream;
  // Set when the job could not be read: `job` then holds only what could be, and this says why.
  std::optional<std::string> unreadable{};
};

// Ends when every sender of `jobs` is gone (the run closes the channel when it stops).
void run_job_worker(const BackendClient& client, const std::vector<PrinterMapping>& candidates,
                    const std::string& agent_id, const RunScope& scope, Receiver<Delivery> jobs, PrintDesk& desk,
                    ReportLine reports);

}  // namespace tekura
