// Re-printing an order's own ticket: the bytes the journal kept, printed again with the finishing
// sequence on the printer the job went to, or on a backup of its role by the routing's rules when
// that printer fails. Never reported to the backend and never counted: the job's outcome was
// settled when it first printed. While a run prints, re-prints go through its printers' lanes so
// they never cut into another ticket; otherwise they print on a thread of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/storage.hpp"
#include "core/channel.hpp"
#include "core/events.hpp"
#include "core/print_journal.hpp"
#include "runtime/job_worker.hpp"
#include "runtime/routing.hpp"
#include "runtime/runtime.hpp"

namespace tekura {

struct ReprintTicket {
  KeptTicket kept;
  JobTraits traits;
  // The printer as kept, for a job whose printer is no longer among the configured ones.
  PrinterMapping kept_printer;
  std::vector<const PrinterMapping*> tried;
};

ReprintTicket reprint_ticket(KeptTicket kept);

// The printer the job printed on: the configured one of the kept name, else one with the kept
// address, else the address as kept (then without buzzer).
const PrinterMapping& reprint_printer(ReprintTicket& ticket, const std::vector<PrinterMapping>& candidates);

// One try on `printer`, logged. Nothing when it printed, else the problem that stopped it; a
// printer whose status says it cannot print is skipped only while a backup remains.
std::optional<std::string> reprint_on(ReprintTicket& ticket, const PrinterMapping& printer,
                                      const std::vector<PrinterMapping>& candidates, const RuntimeTimings& timings,
                                      const Channels& channels, PrintJournal* journal);

// After a failed try: the next printer of the job's role (its diversion logged), or none when
// every one has failed (the error logged).
const PrinterMapping* reprint_next(ReprintTicket& ticket, const PrinterMapping& failed, const std::string& problem,
                                   const std::vector<PrinterMapping>& candidates, const Channels& channels);

// The whole re-print on the calling thread, printer after printer.
void run_reprint(ReprintTicket ticket, const std::vector<PrinterMapping>& candidates, const RuntimeTimings& timings,
                 const Channels& channels, PrintJournal* journal);

// The whole re-print on a thread of its own: for one no run's lanes can take, because no run prints
// or because the run it was handed to stopped before printing it.
void start_reprint_alone(KeptTicket kept, std::vector<PrinterMapping> candidates, const RuntimeTimings& timings,
                         std::shared_ptr<Channels> channels, std::shared_ptr<PrintJournal> journal);

// The log line of a re-print whose ticket the journal no longer holds.
std::string reprint_gone_text(const std::string& key);

// Where the command hands re-prints: to the run printing now, else to a thread of their own.
class ReprintDesk {
 public:
  ReprintDesk(std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels, Storage storage,
              RuntimeTimings timings)
      : state_(std::move(state)), channels_(std::move(channels)), storage_(std::move(storage)), timings_(timings) {}

  enum class Asked { sent, gone };
  // `gone`: the journal keeps no ticket for `key`, nothing is printed. Otherwise the re-print is on
  // its way and its outcome reaches the log.
  Asked request(const std::string& key);

  // A run takes re-prints into its lanes while attached; a replaced run's detach leaves its
  // successor attached.
  uint64_t attach(Sender<Delivery> run);
  void detach(uint64_t id);

 private:
  std::shared_ptr<SharedState> state_;
  std::shared_ptr<Channels> channels_;
  Storage storage_;
  RuntimeTimings timings_;
  std::mutex mutex_;
  uint64_t next_id_ = 1, attached_id_ = 0;
  Sender<Delivery> run_;
};

}  // namespace tekura
