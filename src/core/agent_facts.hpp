// What staff need to see beside the log: each printer's health, each order's outcome and the
// connection to the backend. Sent as window events ("printer", "job", "service"); the panel's
// snapshot keeps the latest of each, so every open panel and a late one agree, and the tray reads
// the same view.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tekura {

enum class PrinterHealth : uint8_t {
  ready,
  near_end,     // the roll runs low: it still prints
  paper_end,
  cover_open,
  offline,
  paused,       // the system's queue is paused
  error,        // the printer reports an error of its own (cutter, jam, mechanism)
  unreachable,  // it could not be connected to, or stopped taking the ticket
  set_aside,    // it failed and its orders go to a backup until a check finds it ready
};
std::string_view to_string(PrinterHealth health);

// The health a status text shows: the first of its problems that keeps paper from coming out,
// else "near_end" for a roll running low, else "ready" ("Sin papel, Tapa abierta" is paper_end).
PrinterHealth health_of_status(std::string_view problems);

struct PrinterFact {
  std::string target;  // the address or queue: the key, as several mappings may share one printer
  std::string name;    // the mapping's name the agent last used for it
  PrinterHealth health = PrinterHealth::ready;
  std::string detail;  // the status text or the failure as the system gave it
  Cause cause = Cause::unknown;
  std::string backup;  // set aside: where its orders go meanwhile
  // It reports a problem yet printed a test ticket: its status answers may be wrong (a clone that
  // always says paper end). Kept while the same problem is reported.
  bool prints_anyway = false;

  bool operator==(const PrinterFact&) const = default;
};

enum class JobOutcome : uint8_t { printed, failed, waiting };
std::string_view to_string(JobOutcome outcome);

struct JobFact {
  std::string id;     // the job's key
  std::string order;  // its label, as the log names it
  bool drawer = false;
  JobOutcome outcome = JobOutcome::printed;
  std::string printer;  // the printer's name (where it printed, failed or waits)
  int64_t at_ms = 0;
  std::string reason;  // failed or waiting: in plain words
  Cause cause = Cause::unknown;
};

enum class ServiceState : uint8_t {
  stopped,
  signing_in,
  live,          // signed in, the stream open
  reconnecting,  // the stream broke; signing in again under the reconnect rules
  refused,       // the backend turned the credentials down: nothing more is tried
  unreachable,   // the backend could not be reached to sign in
};
std::string_view to_string(ServiceState state);

struct ServiceFact {
  ServiceState state = ServiceState::stopped;
  int64_t since_ms = 0;  // when it entered this state (reconnecting: since the stream broke)
  Cause cause = Cause::unknown;
  std::string detail;  // the failure as the system gave it

  bool operator==(const ServiceFact&) const = default;
};

std::string_view to_string(Cause cause);

// Plain Spanish for what lies behind a failure, for the lines staff read; the system's own text
// (often English) stays in the diagnostic log and the line's detail.
std::string plain_words(const Error& error);

// The latest fact of each printer and of the service, so an event goes out only when one changes
// (a printer printing ticket after ticket says "ready" once).
class FactBoard {
 public:
  // False when the printer's fact is what it already was.
  bool note_printer(PrinterFact& fact);
  // A test ticket printed on `target`: when it reports a problem of its status, the fact that it
  // prints anyway, to send; nothing otherwise.
  std::optional<PrinterFact> printed_anyway(const std::string& target);
  // The state's "since" stays while the state does; false when nothing changed.
  bool note_service(ServiceFact& fact);

 private:
  std::mutex mutex_;
  std::map<std::string, PrinterFact> printers_;
  ServiceFact service_;
};

}  // namespace tekura
