#include "runtime/job_worker.hpp"

#include <algorithm>
#include <utility>

#include <asio/post.hpp>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "core/print_journal.hpp"
#include "runtime/print_desk.hpp"
#include "runtime/routing.hpp"

namespace tekura {
namespace {

// The journal reports its first write failure once and then records nothing more.
void note_journal(const Channels& channels, const Result<void>& recorded) {
  if (!recorded) send_log(channels, LogLevel::Error, journal_off_text(recorded.error()));
}

}  // namespace

// An order (or drawer opening) on its way through the desk, with what only orders carry.
struct OrderTicket : Ticket {
  PrintJob job;
  JobTraits traits;
  JobSource source = JobSource::stream;
  bool again = false;   // the journal saw it start printing before a restart
  bool waited = false;  // it waited for a printer: the journal keeps it for the next run
  std::optional<uint64_t> marked;  // the flush of its "printing" mark, while it runs
  std::optional<std::string> unreadable;
  std::string drawer_success;
};

// The run's side of every order's journey: the journal's marks, the log lines, the counters and
// the reports. Shared by the run's tickets, so it outlives a run whose tickets are still in a lane.
class OrderDesk : public TicketOwner, public std::enable_shared_from_this<OrderDesk> {
 public:
  OrderDesk(const BackendClient& client, std::vector<PrinterMapping> candidates, std::string agent_id, RunScope scope,
            ReportLine reports)
      // Reports go out even when the run is being replaced meanwhile: a printed job the backend
      // never hears about would be handed out, and printed, again.
      : reporter_{client.base_url, client.http.with_abort(nullptr)},
        candidates_(std::move(candidates)),
        agent_id_(std::move(agent_id)),
        scope_(std::move(scope)),
        journal_(scope_.state->journal),
        reports_(std::move(reports)) {}

  // The named steps of one delivery: remember it, ask the journal, route it, hand it on.
  void take(Delivery delivery, PrintDesk& desk) {
    JobTraits traits = job_traits(delivery.job);
    if (!remember(traits)) return;
    auto verdict = ask_journal(traits, delivery.source);
    if (!verdict) return;
    auto ticket = route(std::move(delivery), std::move(traits), *verdict);
    if (!ticket) return;
    desk.submit(std::move(ticket));
  }

  // Orders a run stopped while they waited for a printer: printed from their kept tickets, before
  // any delivery of this run, whether or not the backend hands them out again.
  void resume_held(PrintDesk& desk);

  bool active() const override { return scope_.active(); }
  bool prepare(Ticket& ticket, const PrinterMapping& printer) override;
  void held(Ticket& ticket, const PrinterMapping& printer) override;
  void send_starts(Ticket& ticket, const PrinterMapping& printer) override;
  void sending(Ticket& ticket, const PrinterMapping& printer) override;
  void send_ended(Ticket& ticket) override;
  void printed(Ticket& ticket, const PrinterMapping& printer) override;
  void failed(Ticket& ticket, const PrinterMapping& printer, const Step& step) override;
  void put_back(Ticket& ticket) override;

 private:
  bool journal_on() const { return journal_ && journal_->recording(); }
  void log(LogLevel level, std::string message) const { send_log(*scope_.channels, level, std::move(message)); }
  void send_stats() const {
    send_event(*scope_.channels, current_stats(*scope_.state));
  }
  void note(const Result<void>& recorded) const { note_journal(*scope_.channels, recorded); }
  // The order's outcome for the pages' list, as it happens.
  void tell(const std::string& key, const std::string& label, bool drawer, JobOutcome outcome, const std::string& printer,
            std::string reason = {}, Cause cause = Cause::unknown) const {
    send_job_fact(*scope_.channels, JobFact{key, label, drawer, outcome, printer, 0, std::move(reason), cause});
  }

  bool remember(const JobTraits& traits) { return !traits.key.empty() && scope_.state->seen_jobs.mark_job_seen(traits.key); }
  std::optional<DeliveryVerdict> ask_journal(const JobTraits& traits, JobSource source);
  TicketPtr route(Delivery delivery, JobTraits traits, DeliveryVerdict verdict);
  // `text` is kept for the panel; the backend hears `for_backend` when given (with the system's text).
  void fail_job(const std::string& key, const std::string& text, const std::string& for_backend = {});
  void report_printed(const std::string& key, const std::string& label, const std::string& target,
                      std::optional<uint64_t> written);
  void keep_for_reprint(OrderTicket& ticket, const PrinterMapping& printer);

  BackendClient reporter_;
  std::vector<PrinterMapping> candidates_;
  std::string agent_id_;
  RunScope scope_;
  std::shared_ptr<PrintJournal> journal_;
  // The run's report line lives on the run's thread pool; a ticket still in a lane when the run ends
  // may keep this object past that pool, so the line is let go with the run (end_of_run).
  std::mutex reports_mutex_;
  std::optional<ReportLine> reports_;
  template <typename Work>
  void post_report(Work&& work) {
    {
      std::lock_guard lock(reports_mutex_);
      if (reports_) return asio::post(*reports_, std::forward<Work>(work));
    }
    // A ticket that finished after its run ended (it was on the wire at Stop): told from here.
    work();
  }

 public:
  void end_of_run() {
    std::lock_guard lock(reports_mutex_);
    reports_.reset();
  }
};

// A job printed before is confirmed again, never printed again; nothing when the job ends here.
std::optional<DeliveryVerdict> OrderDesk::ask_journal(const JobTraits& t, JobSource source) {
  std::optional<JournalEntry> before = journal_on() ? journal_->find(t.key) : std::nullopt;
  DeliveryVerdict verdict = delivery_verdict(before);
  if (verdict == DeliveryVerdict::report_again) {
    log(LogLevel::Info,
        fmt::format("Pedido {} ya impreso en {}: no se reimprime, se confirma de nuevo a la cola", t.label, before->printer));
    // The printer that printed it, which a backup may have been.
    auto same = std::find_if(candidates_.begin(), candidates_.end(),
                             [&](const PrinterMapping& p) { return p.name == before->printer; });
    const PrinterMapping* printer = same != candidates_.end() ? &*same : choose_printer(t, candidates_);
    report_printed(t.key, t.label, printer ? printer->printer_name : before->printer,
                   journal_on() ? std::optional(journal_->written()) : std::nullopt);
    return std::nullopt;
  }
  if (journal_on()) note(journal_->arrived(t.key, t.label, source, t.drawer));
  return verdict;
}

// The ticket with the printers of its role. A job for no printer of this agent, or one that could
// not be read and names no printer, is reported failed here.
TicketPtr OrderDesk::route(Delivery delivery, JobTraits traits, DeliveryVerdict verdict) {
  std::vector<PrinterMapping> printers = role_printers(traits, candidates_);
  if (traits.drawer && printers.size() > 1) printers.resize(1);  // another printer opens another drawer
  if (printers.empty() && delivery.unreadable) printers.assign(candidates_.begin(), candidates_.begin() + 1);
  if (printers.empty()) {
    log(LogLevel::Warning, fmt::format("Omitiendo {} (tipo: {}, rol: {}): no se encontró impresora compatible con el rol.",
                                       traits.label, traits.type, traits.role));
    fail_job(traits.key, "Sin impresora compatible con el rol");
    tell(traits.key, traits.label, traits.drawer, JobOutcome::failed, "",
         fmt::format("Ninguna impresora tiene el rol «{}»", traits.role));
    return nullptr;
  }
  auto ticket = std::make_shared<OrderTicket>();
  ticket->kind = traits.drawer ? TicketKind::drawer : TicketKind::order;
  ticket->key = traits.key;
  ticket->label = traits.label;
  ticket->printers = std::move(printers);
  ticket->finishing = !traits.drawer;
  ticket->job = std::move(delivery.job);
  ticket->source = delivery.source;
  ticket->unreadable = std::move(delivery.unreadable);
  ticket->again = verdict == DeliveryVerdict::print_again;
  ticket->traits = std::move(traits);
  ticket->owner = shared_from_this();
  return ticket;
}

// The job's own lines before its bytes, in its printer's lane, so they come in that printer's order.
bool OrderDesk::prepare(Ticket& base, const PrinterMapping& printer) {
  auto& t = static_cast<OrderTicket&>(base);
  const std::string& label = t.label;
  auto refuse = [&](std::string line, const std::string& reason, bool counted) {
    log(LogLevel::Error, std::move(line));
    fail_job(t.key, reason);
    tell(t.key, label, t.traits.drawer, JobOutcome::failed, printer.name, reason);
    if (counted) {
      scope_.state->errors += 1;
      send_stats();
    }
    return false;
  };
  // A job nobody can print: the backend hears why, in its place among the printer's jobs.
  if (t.unreadable)
    return refuse(fmt::format("Pedido {} ilegible: {}", label, *t.unreadable), fmt::format("Pedido ilegible: {}", *t.unreadable),
                  true);
  if (t.traits.drawer) {
    DrawerTexts drawer = drawer_texts(t.job, label, printer.name);
    t.drawer_success = drawer.success;
    log(LogLevel::Info, fmt::format("{} -> [{}] ({})…", drawer.announce, printer.name, printer.printer_name));
  } else {
    log(LogLevel::Info, fmt::format("Imprimiendo {} -> [{}] ({})…", label, printer.name, printer.printer_name));
  }
  if (!t.bytes.empty()) return true;  // resumed from its kept ticket
  if (!t.job.ticket_formateado || t.job.ticket_formateado->empty())
    return refuse(fmt::format("Pedido {} sin datos de ticket", label), "Sin ticket formateado", true);
  auto bytes = base64_decode_checked(*t.job.ticket_formateado);
  if (!bytes) return refuse(fmt::format("Pedido {} con formato inválido: {}", label, bytes.error()), "Ticket inválido (base64)", false);
  if (bytes->empty()) return refuse(fmt::format("Pedido {} con ticket vacío", label), "Ticket vacío", false);
  t.bytes.assign(bytes->begin(), bytes->end());
  t.job.ticket_formateado.reset();
  return true;
}

// The "printing" mark is written once the printer answered its status question (or was not asked)
// and reaches the disk before the first byte: a crash from the mark on shows this job, and only this
// one, as possibly printed. Its flush overlaps the connect of a printer that is asked nothing.
void OrderDesk::send_starts(Ticket& base, const PrinterMapping& printer) {
  auto& t = static_cast<OrderTicket&>(base);
  if (!journal_on()) return;
  note(journal_->printing(t.key, printer.name, false));
  if (journal_on()) t.marked = journal_->start_sync();
}

// Waited for on every path, so a flush that fails is told even when no byte left.
void OrderDesk::send_ended(Ticket& base) {
  auto& t = static_cast<OrderTicket&>(base);
  if (auto started = std::exchange(t.marked, std::nullopt)) note(journal_->finish_sync(*started));
}

void OrderDesk::sending(Ticket& base, const PrinterMapping&) {
  auto& t = static_cast<OrderTicket&>(base);
  send_ended(t);
  if (t.again) {
    log(LogLevel::Warning, fmt::format("Pedido {} reimpreso tras un reinicio (posible duplicado)", t.label));
    t.again = false;
  }
}

void OrderDesk::printed(Ticket& base, const PrinterMapping& printer) {
  auto& t = static_cast<OrderTicket&>(base);
  // Flushed by the report before the backend hears of the job, or by the next job's mark.
  std::optional<uint64_t> written;
  if (journal_on()) {
    note(journal_->printed(t.key, printer.name, false));
    written = journal_->written();
  }
  log(LogLevel::Success, t.traits.drawer ? t.drawer_success : fmt::format("Pedido {} impreso en {}", t.label, printer.name));
  tell(t.key, t.label, t.traits.drawer, JobOutcome::printed, printer.name);
  scope_.state->printed += 1;
  send_stats();
  report_printed(t.key, t.label, printer.printer_name, written);
  keep_for_reprint(t, printer);
}

// Kept for re-printing, after the bytes left: the next ticket for this printer waits for the write,
// the one just printed never does. A drawer opening is not kept: printing it again would open the
// drawer again.
void OrderDesk::keep_for_reprint(OrderTicket& t, const PrinterMapping& printer) {
  if (!journal_ || t.traits.drawer) return;
  KeptTicket kept{t.key, t.label, printer.name, printer.printer_name, t.traits.role, t.traits.area, t.traits.type, 0,
                  std::string(t.bytes.begin(), t.bytes.end())};
  if (auto stored = journal_->keep_ticket(std::move(kept)); !stored)
    log(LogLevel::Warning, fmt::format("No se pudo guardar el ticket del pedido {} para re-imprimirlo ({}). Los pedidos se "
                                       "siguen imprimiendo; solo su re-impresión no estará disponible.",
                                       t.label, stored.error().full_text()));
}

// Every printer that could take it has failed: the backend hears the last printer's error.
void OrderDesk::failed(Ticket& base, const PrinterMapping& printer, const Step& step) {
  auto& t = static_cast<OrderTicket&>(base);
  send_log(*scope_.channels, LogLevel::Error, step.text, t.why);
  tell(t.key, t.label, t.traits.drawer, JobOutcome::failed, printer.name, step.reason, t.cause);
  scope_.state->seen_jobs.forget_job(t.key);
  // Kept so staff can try it again from the panel once the printer is back.
  if (!t.bytes.empty() && !printer.printer_name.empty()) keep_for_reprint(t, printer);
  // The backend hears the plain reason and the system's own text behind it, for whoever looks there.
  fail_job(t.key, step.reason, t.why.empty() ? std::string() : fmt::format("{} — {}", step.reason, t.why));
  scope_.state->errors += 1;
  send_stats();
}

// Not sent: a later delivery prints it as a new job, without a duplicate warning. One that waited
// for a printer stays "held" in the journal with its ticket, for the next run to print.
void OrderDesk::put_back(Ticket& base) {
  auto& t = static_cast<OrderTicket&>(base);
  scope_.state->seen_jobs.forget_job(t.key);
  if (journal_on() && !t.waited) note(journal_->arrived(t.key, t.label, t.source, t.traits.drawer));
}

void OrderDesk::held(Ticket& base, const PrinterMapping& printer) {
  auto& t = static_cast<OrderTicket&>(base);
  tell(t.key, t.label, false, JobOutcome::waiting, printer.name, t.detail);
  if (!journal_on()) return;
  // The ticket first, then the mark that points to it: a kill between the two leaves a plain
  // "arrived" job, which the backend hands out again.
  if (!t.waited) {
    KeptTicket kept{t.key, t.label, printer.name, printer.printer_name, t.traits.role, t.traits.area, t.traits.type, 0,
                    std::string(t.bytes.begin(), t.bytes.end())};
    if (auto stored = journal_->keep_ticket(std::move(kept)); !stored) return;
  }
  t.waited = true;
  note(journal_->held(t.key, printer.name, t.detail));
}

void OrderDesk::resume_held(PrintDesk& desk) {
  if (!journal_on()) return;
  for (const JournalEntry& entry : journal_->held_jobs()) {
    if (!scope_.state->seen_jobs.mark_job_seen(entry.key)) continue;
    auto kept = journal_->ticket(entry.key);
    if (!kept) {
      // Its ticket is gone: the backend still has the job and hands it out again.
      scope_.state->seen_jobs.forget_job(entry.key);
      continue;
    }
    auto ticket = std::make_shared<OrderTicket>();
    ticket->traits = route_traits(kept->key, kept->label, kept->role, kept->area, kept->type);
    ticket->printers = role_printers(ticket->traits, candidates_);
    if (ticket->printers.empty()) {
      scope_.state->seen_jobs.forget_job(entry.key);
      continue;
    }
    log(LogLevel::Info, fmt::format("Pedido {} retomado: esperaba una impresora cuando el agente se detuvo", kept->label));
    ticket->kind = TicketKind::order;
    ticket->key = kept->key;
    ticket->label = kept->label;
    ticket->bytes.assign(kept->bytes.begin(), kept->bytes.end());
    ticket->waited = true;
    ticket->owner = shared_from_this();
    desk.submit(std::move(ticket));
  }
}

void OrderDesk::fail_job(const std::string& key, const std::string& text, const std::string& for_backend) {
  if (journal_on()) note(journal_->failed(key, text));
  post_report([reporter = reporter_, state = scope_.state, key, agent_id = agent_id_,
               text = for_backend.empty() ? text : for_backend] {
    (void)report_failure(reporter, *state, key, agent_id, text);
  });
}

void OrderDesk::report_printed(const std::string& key, const std::string& label, const std::string& target,
                               std::optional<uint64_t> written) {
  post_report([reporter = reporter_, scope = scope_, journal = journal_, key, agent_id = agent_id_, target, label,
                        written] {
    auto note = [&](const Result<void>& recorded) { note_journal(*scope.channels, recorded); };
    // The "printed" mark reaches the disk before the backend hears of the job; on a busy printer
    // the next ticket's mark has already taken it there, and this waits for nothing.
    if (journal && journal->recording() && written) note(journal->sync_soon(*written));
    if (auto reported = report_success(reporter, *scope.state, key, agent_id, target); !reported) {
      send_log(*scope.channels, LogLevel::Warning,
               fmt::format("Pedido {} impreso pero no actualizado en cola: {}", label, reported.error().message));
    } else if (journal && journal->recording()) {
      note(journal->acknowledged(key));
    }
  });
}

JobWorker::JobWorker(const BackendClient& client, const std::vector<PrinterMapping>& candidates,
                     const std::string& agent_id, const RunScope& scope, PrintDesk& desk, ReportLine reports)
    : scope_(scope), desk_(desk), orders_(std::make_shared<OrderDesk>(client, candidates, agent_id, scope, std::move(reports))) {
  orders_->resume_held(desk_);
}

JobWorker::~JobWorker() {
  desk_.release(*orders_);
  orders_->end_of_run();
}

// Jobs are remembered, checked and routed in arrival order; each printer's lane then prints its
// tickets in that order, and a jammed printer holds up only its own.
bool JobWorker::take(Delivery delivery) {
  std::lock_guard lock(mutex_);
  if (!scope_.active()) return false;
  orders_->take(std::move(delivery), desk_);
  return true;
}

}  // namespace tekura
