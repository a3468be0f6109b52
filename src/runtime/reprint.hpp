// Re-printing an order's own ticket: the bytes the journal kept, printed again with the finishing
// sequence on the printer the job went to, or on a backup of its role by the routing's rules when
// that printer fails. Never reported to the backend and never counted: the job's outcome was
// settled when it first printed. It goes through the print desk like every ticket, so it never cuts
// into another ticket, whether or not the agent is running.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/storage.hpp"
#include "core/events.hpp"
#include "core/print_journal.hpp"
#include "core/state.hpp"

namespace tekura {

class PrintDesk;

// The printers a re-print tries, in order: the configured one of the kept name, else one with the
// kept address, else the address as kept (then without buzzer and without backups); then the
// backups of its role.
std::vector<PrinterMapping> reprint_printers(const KeptTicket& kept, const std::vector<PrinterMapping>& candidates);

// Where the command hands re-prints.
class ReprintDesk {
 public:
  ReprintDesk(std::shared_ptr<SharedState> state, std::shared_ptr<Channels> channels, Storage storage,
              std::shared_ptr<PrintDesk> desk)
      : state_(std::move(state)), channels_(std::move(channels)), storage_(std::move(storage)), desk_(std::move(desk)) {}

  enum class Asked { sent, gone };
  // `gone`: the journal keeps no ticket for `key`, nothing is printed. Otherwise the re-print is on
  // its way and its outcome reaches the log.
  Asked request(const std::string& key);

  enum class Retried { sent, gone, no_printer };
  // Staff try a failed or waiting order again, through its role's printers with their backups, or
  // on `printer` alone (a configured printer's name) when it is not empty. A waiting order leaves its
  // wait; a failed one prints from its kept ticket and, once out, is printed in the journal, so a
  // later delivery of the job only confirms it.
  Retried retry(const std::string& key, const std::string& printer);

 private:
  std::shared_ptr<SharedState> state_;
  std::shared_ptr<Channels> channels_;
  Storage storage_;
  std::shared_ptr<PrintDesk> desk_;
};

}  // namespace tekura
