/*
 * Takes an order's kept ticket out of the journal and submits it to the print desk as a new
 * ticket. `request` and `retry` build that ticket the same way and differ in the owner they
 * attach, which decides what the outcome changes: one owner adds a re-print mark and log lines,
 * the other records the order's phases in the journal and sends job facts. `reprint_printers`
 * gives the order in which printers are tried. Without a journal no ticket is found, so no owner
 * is created with an empty one.
 */
#include "runtime/reprint.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "printing/transport.hpp"
#include "runtime/print_desk.hpp"
#include "runtime/routing.hpp"

namespace tekura {
namespace {

class ReprintOwner : public TicketOwner {
 public:
  ReprintOwner(std::shared_ptr<Channels> channels, std::shared_ptr<PrintJournal> journal)
      : channels_(std::move(channels)), journal_(std::move(journal)) {}

  // A mark the journal could not take is logged as an error and the success line still follows,
  // because the paper is already out.
  void printed(Ticket& t, const PrinterMapping& printer) override {
    if (journal_) {
      if (auto marked = journal_->reprinted(t.key, printer.name); !marked)
        send_log(*channels_, LogLevel::Error, journal_off_text(marked.error()));
    }
    send_log(*channels_, LogLevel::Success, fmt::format("Pedido {} re-impreso en {}", t.label, printer.name));
  }
  // Leaves the journal alone: a failed re-print must not turn an order that printed earlier into a
  // failed one, which `retry` would then accept.
  void failed(Ticket&, const PrinterMapping&, const Step& step) override {
    send_log(*channels_, LogLevel::Error, step.text);
  }
  // Waiting changes neither the log nor the journal here; the outcome is reported by the other
  // callbacks.
  void held(Ticket&, const PrinterMapping&) override {}
  // Staff pressed the button and wait for the paper: a re-print the desk could not start is said.
  void put_back(Ticket& t) override {
    send_log(*channels_, LogLevel::Warning, fmt::format("Re-impresión del pedido {} no enviada: el agente se cerró", t.label));
  }

 private:
  std::shared_ptr<Channels> channels_;
  std::shared_ptr<PrintJournal> journal_;
};

// A failed order tried again: its outcome is the order's own now. The "printing" mark goes to disk
// before the first byte, as for any order, so a crash mid-way is announced after the restart.
class RetryOwner : public TicketOwner {
 public:
  RetryOwner(std::shared_ptr<Channels> channels, std::shared_ptr<PrintJournal> journal)
      : channels_(std::move(channels)), journal_(std::move(journal)) {}

  // `note` only logs a journal error and this callback returns nothing, so a mark that cannot be
  // written does not hold back the print from here.
  void send_starts(Ticket& t, const PrinterMapping& printer) override {
    if (journal_) note(journal_->printing(t.key, printer.name));
  }
  // The journal comes before the log line and the job fact, so whoever reacts to the fact and
  // reads the journal finds the attempt to record it already made.
  void printed(Ticket& t, const PrinterMapping& printer) override {
    if (journal_) note(journal_->printed(t.key, printer.name));
    send_log(*channels_, LogLevel::Success, fmt::format("Pedido {} impreso en {}", t.label, printer.name));
    tell(t, JobOutcome::printed, printer.name, "");
  }
  // `step.text` is the sentence for the log, while `step.reason` goes to the journal and the job
  // fact; keep the two apart when changing either.
  void failed(Ticket& t, const PrinterMapping& printer, const Step& step) override {
    if (journal_) note(journal_->failed(t.key, step.reason));
    send_log(*channels_, LogLevel::Error, step.text, t.why);
    tell(t, JobOutcome::failed, printer.name, step.reason);
  }
  // Only a job fact is sent, with the ticket's detail as its reason. The journal phase stays as it
  // was.
  void held(Ticket& t, const PrinterMapping& printer) override { tell(t, JobOutcome::waiting, printer.name, t.detail); }
  // Writes no journal phase and sends no fact, so an entry still marked failed remains open to
  // another `retry`.
  void put_back(Ticket& t) override {
    send_log(*channels_, LogLevel::Warning, fmt::format("Reintento del pedido {} no enviado: el agente se cerró", t.label));
  }

 private:
  void note(const Result<void>& recorded) const {
    if (!recorded) send_log(*channels_, LogLevel::Error, journal_off_text(recorded.error()));
  }
  void tell(const Ticket& t, JobOutcome outcome, const std::string& printer, std::string reason) const {
    send_job_fact(*channels_, JobFact{t.key, t.label, false, outcome, printer, 0, std::move(reason), t.cause});
  }

  std::shared_ptr<Channels> channels_;
  std::shared_ptr<PrintJournal> journal_;
};

}  // namespace

std::vector<PrinterMapping> reprint_printers(const KeptTicket& kept, const std::vector<PrinterMapping>& candidates) {
  JobTraits traits = route_traits(kept.key, kept.label, kept.role, kept.area, kept.type);
  auto named = std::find_if(candidates.begin(), candidates.end(), [&](const PrinterMapping& p) { return p.name == kept.printer; });
  if (named == candidates.end()) {
    // The name may have changed since the ticket was kept, so the address is the second way to
    // find the printer. Both sides pass through `printer_identity`, since comparing raw texts
    // would miss spellings it treats as equal.
    const std::string identity = printer_identity(kept.target);
    named = std::find_if(candidates.begin(), candidates.end(),
                         [&](const PrinterMapping& p) { return printer_identity(p.printer_name) == identity; });
  }
  // A printer no longer configured has no role among today's printers to stand in for it.
  if (named == candidates.end()) {
    PrinterMapping as_kept;
    as_kept.name = kept.printer;
    as_kept.printer_name = kept.target;
    return {as_kept};
  }
  std::vector<PrinterMapping> out{*named};
  // The role's printers can include the one already in front; skipping it keeps a failed printer
  // from being tried again as its own backup.
  for (auto& p : role_printers(traits, candidates))
    if (!(p == *named)) out.push_back(std::move(p));
  return out;
}

// Tries the desk's waiting orders first and the journal's failed ones second. An unknown printer
// name returns before either is touched, so a mistyped name leaves a waiting order in its wait.
ReprintDesk::Retried ReprintDesk::retry(const std::string& key, const std::string& printer) {
  auto candidates = run_candidates(read_config(storage_));
  std::optional<PrinterMapping> chosen;
  if (!printer.empty()) {
    auto named = std::find_if(candidates.begin(), candidates.end(), [&](const PrinterMapping& p) { return p.name == printer; });
    if (named == candidates.end()) return Retried::no_printer;
    chosen = *named;
  }
  // Success must end the call here: going on to build a ticket from the journal could put the same
  // order on paper twice. An empty `chosen` means that no printer was named.
  if (desk_->retry_held(key, chosen)) return Retried::sent;
  // The pointer is copied once so that both lookups and the owner use the same journal, and the
  // owner keeps it alive until the ticket is done.
  std::shared_ptr<PrintJournal> journal = state_->journal;
  auto entry = journal ? journal->find(key) : std::nullopt;
  auto kept = journal ? journal->ticket(key) : std::nullopt;
  // Only an order whose last word was a failure: a printed one is re-printed, never printed anew.
  if (!entry || entry->phase != JobPhase::failed || !kept) return Retried::gone;
  auto ticket = std::make_shared<Ticket>();
  ticket->kind = TicketKind::reprint;
  ticket->key = kept->key;
  ticket->label = kept->label;
  // A named printer stands alone in the list, so its failure does not move the ticket to a printer
  // the staff did not ask for.
  ticket->printers = chosen ? std::vector<PrinterMapping>{*chosen} : reprint_printers(*kept, candidates);
  ticket->bytes.assign(kept->bytes.begin(), kept->bytes.end());
  ticket->owner = std::make_shared<RetryOwner>(channels_, journal);
  desk_->submit(std::move(ticket));
  return Retried::sent;
}

// Unlike `retry`, this does not look at the entry's phase: a kept ticket is enough, whether the
// order printed or failed.
ReprintDesk::Asked ReprintDesk::request(const std::string& key) {
  std::shared_ptr<PrintJournal> journal = state_->journal;
  auto kept = journal ? journal->ticket(key) : std::nullopt;
  if (!kept) return Asked::gone;
  auto ticket = std::make_shared<Ticket>();
  ticket->kind = TicketKind::reprint;
  ticket->key = kept->key;
  ticket->label = kept->label;
  ticket->printers = reprint_printers(*kept, run_candidates(read_config(storage_)));
  ticket->bytes.assign(kept->bytes.begin(), kept->bytes.end());
  ticket->owner = std::make_shared<ReprintOwner>(channels_, journal);
  desk_->submit(std::move(ticket));
  return Asked::sent;
}

}  // namespace tekura
