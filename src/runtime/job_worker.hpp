// The job worker of a run: takes each job as the run receives it, remembers it, asks the print
// journal what it calls for, routes it and hands it to the print desk, whose printers' lanes print
// it; the outcome goes back to the backend in the job's order. With a print journal, a job printed
// before (in this process or an earlier one) is never printed again: its success report is sent
// once more.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "api/print_queue.hpp"
#include "config/config.hpp"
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

class OrderDesk;

// Runs on the threads that receive the jobs (the stream's reader, the run's claims), one job at a
// time in arrival order: nothing here waits for a printer, so a job goes from the stream to its
// printer's lane without another thread's wake-up.
class JobWorker {
 public:
  // Starts by handing on the orders an earlier run left waiting for a printer.
  JobWorker(const BackendClient& client, const std::vector<PrinterMapping>& candidates, const std::string& agent_id,
            const RunScope& scope, PrintDesk& desk, ReportLine reports);
  // The run stopped: what waits for a printer is the next run's, kept by the journal.
  ~JobWorker();
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // False when the run has stopped: the job is left alone, never marked seen, so a later delivery
  // brings it.
  bool take(Delivery delivery);

 private:
  const RunScope& scope_;
  PrintDesk& desk_;
  std::shared_ptr<OrderDesk> orders_;
  std::mutex mutex_;  // one job at a time
};

}  // namespace tekura
