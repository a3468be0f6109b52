#include "runtime/job_worker.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <asio/post.hpp>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "core/print_journal.hpp"
#include "printing/discovery.hpp"
#include "printing/transport.hpp"
#include "runtime/delivery_lanes.hpp"
#include "runtime/reprint.hpp"
#include "runtime/routing.hpp"

namespace tekura {
namespace {

void log(const RunScope& scope, LogLevel level, std::string message) { send_log(*scope.channels, level, std::move(message)); }

void send_stats(const RunScope& scope) {
  send_event(*scope.channels, StatsEvent{scope.state->printed.load(), scope.state->errors.load()});
}

// The journal reports its first write failure once and then records nothing more.
void note_journal_failure(const RunScope& scope, const Result<void>& recorded) {
  if (!recorded)
    log(scope, LogLevel::Error,
        fmt::format("Diario de impresión desactivado: {}. Se sigue solo con la memoria de pedidos.",
                    recorded.error().full_text()));
}

// A routed job on its way through the lanes: the printer's lane announces it, reads its ticket and
// sends it; when that printer fails, a backup's lane takes it on.
struct Ticket {
  PrintJob job;
  JobTraits traits;
  JobSource source;
  bool again = false;
  bool announced = false;
  std::string drawer_success;  // drawer openings: their own success line (they never move)
  std::string bytes;
  std::vector<const PrinterMapping*> tried;
};
using TicketPtr = std::shared_ptr<Ticket>;

}  // namespace

void run_job_worker(const BackendClient& client, const std::vector<PrinterMapping>& candidates,
                    const std::string& agent_id, const RunScope& scope, const RuntimeTimings& timings,
                    Receiver<Delivery> jobs, asio::thread_pool& blocking) {
  // Reports go out even when the run is being replaced meanwhile: a printed job the backend never
  // hears about would be handed out, and printed, again.
  const BackendClient reporter{client.base_url, client.http.with_abort(nullptr)};
  const std::shared_ptr<PrintJournal> journal = scope.state->journal;
  // Once the journal cannot be written the agent says so once and goes on with its memory alone.
  auto journal_on = [&] { return journal && journal->recording(); };
  auto note = [&](const Result<void>& recorded) { note_journal_failure(scope, recorded); };
  auto fail_job = [&](const std::string& key, const std::string& text) {
    if (journal_on()) note(journal->failed(key, text));
    (void)report_failure(reporter, *scope.state, key, agent_id, text);
  };
  auto report_printed = [&](const std::string& key, const std::string& label, const std::string& target) {
    // The report runs on its own so a slow backend never delays the next ticket.
    asio::post(blocking, [client = reporter, scope, journal, key, agent_id, target, label] {
      // The "printed" mark reaches the disk before the backend hears of the job; on a busy printer
      // the next ticket's mark takes it there.
      if (journal && journal->recording()) note_journal_failure(scope, journal->sync_soon());
      if (auto reported = report_success(client, *scope.state, key, agent_id, target); !reported) {
        log(scope, LogLevel::Warning, fmt::format("Pedido {} impreso pero no actualizado en cola: {}", label, reported.error().message));
      } else if (journal && journal->recording()) {
        note_journal_failure(scope, journal->acknowledged(key));
      }
    });
  };

  // A job nobody can print: the backend hears why at once, so it is neither lost nor handed out again.
  auto refuse_unreadable = [&](const Delivery& delivery, const JobTraits& t) {
    if (journal_on()) note(journal->arrived(t.key, t.label, delivery.source));
    log(scope, LogLevel::Error, fmt::format("Pedido {} ilegible: {}", t.label, *delivery.unreadable));
    fail_job(t.key, fmt::format("Pedido ilegible: {}", *delivery.unreadable));
    scope.state->errors += 1;
    send_stats(scope);
  };

  // Not sent: a later delivery prints it as a new job, without a duplicate warning.
  auto put_back = [&](const Ticket& t) {
    scope.state->seen_jobs.forget_job(t.traits.key);
    if (journal_on()) note(journal->arrived(t.traits.key, t.traits.label, t.source));
  };
  // Every printer that could take it has failed: the backend hears the last printer's error.
  auto give_up = [&](const Ticket& t, const PrinterMapping& printer, const std::string& error) {
    log(scope, LogLevel::Error, fmt::format("Error al imprimir pedido {} en {}: {}", t.traits.label, printer.name, error));
    scope.state->seen_jobs.forget_job(t.traits.key);
    fail_job(t.traits.key, error);
    scope.state->errors += 1;
    send_stats(scope);
  };

  // Declared before the lanes: their threads run these until the lanes are closed below.
  DeliveryLanes* lanes_ptr = nullptr;
  std::function<void(const TicketPtr&, const PrinterMapping&)> send_to;

  // Hands the ticket to the next printer of its role, when there is one it has not been to.
  auto divert = [&](const TicketPtr& t, const PrinterMapping& from, const std::string& problem) {
    const PrinterMapping* backup = t->traits.drawer ? nullptr : choose_backup(t->traits, candidates, t->tried);
    if (!backup) return false;
    log(scope, LogLevel::Warning,
        fmt::format("Pedido {} desviado a {}: {} ({})", t->traits.label, backup->name, from.name, problem));
    send_to(t, *backup);
    return true;
  };

  // The job's own lines before its bytes: in its printer's lane, so they come in that printer's
  // order and never between another ticket's lines for the same printer.
  auto announce = [&](Ticket& t, const PrinterMapping& printer) {
    t.announced = true;
    const std::string& label = t.traits.label;
    if (t.traits.drawer) {
      DrawerTexts drawer = drawer_texts(t.job, label, printer.name);
      t.drawer_success = drawer.success;
      log(scope, LogLevel::Info, fmt::format("{} -> [{}] ({})…", drawer.announce, printer.name, printer.printer_name));
    } else {
      log(scope, LogLevel::Info, fmt::format("Imprimiendo {} -> [{}] ({})…", label, printer.name, printer.printer_name));
    }
    if (!t.job.ticket_formateado || t.job.ticket_formateado->empty()) {
      log(scope, LogLevel::Error, fmt::format("Pedido {} sin datos de ticket", label));
      fail_job(t.traits.key, "Sin ticket formateado");
      scope.state->errors += 1;
      send_stats(scope);
      return false;
    }
    auto bytes = base64_decode_checked(*t.job.ticket_formateado);
    if (!bytes) {
      log(scope, LogLevel::Error, fmt::format("Pedido {} con formato inválido: {}", label, bytes.error()));
      fail_job(t.traits.key, "Ticket inválido (base64)");
      return false;
    }
    if (bytes->empty()) {
      log(scope, LogLevel::Error, fmt::format("Pedido {} con ticket vacío", label));
      fail_job(t.traits.key, "Ticket vacío");
      return false;
    }
    t.bytes = std::move(*bytes);
    t.job.ticket_formateado.reset();
    return true;
  };

  // Runs in the printer's lane: only tickets for this same printer wait for it.
  auto deliver = [&](const TicketPtr& t, const PrinterMapping& printer) {
    if (!t->announced && !announce(*t, printer)) return;
    const std::string& target = printer.printer_name;
    // The "printing" mark goes to disk while the printer is asked for its state and reached, and
    // the first byte waits until it is there: a crash from the mark on shows this job, and only
    // this one, as possibly printed. One flush may cover the marks of other lanes' tickets too.
    std::optional<uint64_t> marked;
    if (journal_on()) {
      note(journal->printing(t->traits.key, printer.name, false));
      if (journal_on()) marked = journal->start_sync();
    }
    // Waited for once on every path, the first byte's among them, so a flush that fails is told by
    // the lane that asked for it even when no byte leaves.
    auto mark_on_disk = [&] {
      if (auto started = std::exchange(marked, std::nullopt)) note(journal->finish_sync(*started));
    };
    if (!t->traits.drawer) {
      if (auto problem = check_printer_status(target, timings.status_limits)) {
        log(scope, LogLevel::Warning, fmt::format("Aviso de hardware en {}: {}", target, *problem));
        // Printed anyway when no other printer can take it: the warning may be stale.
        if (status_blocks_printing(*problem)) {
          mark_on_disk();
          if (divert(t, printer, *problem)) return;
        }
      }
    }
    if (t->again) {
      log(scope, LogLevel::Warning, fmt::format("Pedido {} reimpreso tras un reinicio (posible duplicado)", t->traits.label));
      t->again = false;
    }
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(t->bytes.data()), t->bytes.size());
    PrintResult printed = t->traits.drawer
                              ? send_raw_to_printer(target, data, timings.print_limits, mark_on_disk)
                              : print_ticket(target, data, printer.buzzer_enabled, timings.print_limits, mark_on_disk);
    mark_on_disk();  // the printer was never reached
    if (!printed) {
      const std::string& e = printed.error().message;
      if (!divert(t, printer, e)) give_up(*t, printer, e);
      return;
    }
    // Flushed by the report before the backend hears of the job, or by the next job's mark.
    if (journal_on()) note(journal->printed(t->traits.key, printer.name, false));
    log(scope, LogLevel::Success,
        t->traits.drawer ? t->drawer_success : fmt::format("Pedido {} impreso en {}", t->traits.label, printer.name));
    scope.state->printed += 1;
    send_stats(scope);
    report_printed(t->traits.key, t->traits.label, target);
    // Kept for re-printing, after the bytes left: the next ticket for this printer waits for the
    // write, the one just printed never does. A drawer opening is not kept: printing it again
    // would open the drawer again.
    if (journal && !t->traits.drawer) {
      KeptTicket kept{t->traits.key, t->traits.label, printer.name, target, t->traits.role, t->traits.area, t->traits.type, 0,
                      std::move(t->bytes)};
      if (auto stored = journal->keep_ticket(std::move(kept)); !stored)
        log(scope, LogLevel::Warning,
            fmt::format("No se pudo guardar el ticket del pedido {} para re-imprimirlo ({}). Los pedidos se siguen "
                        "imprimiendo; solo su re-impresión no estará disponible.",
                        t->traits.label, stored.error().full_text()));
    }
  };

  send_to = [&](const TicketPtr& t, const PrinterMapping& printer) {
    t->tried.push_back(&printer);
    auto posted = lanes_ptr->post(printer_identity(printer.printer_name), [&, t, p = &printer](bool go) {
      if (!go || !scope.active()) return put_back(*t);
      deliver(t, *p);
    });
    if (posted == DeliveryLanes::Posted::closed) return put_back(*t);
    if (posted == DeliveryLanes::Posted::lane_full && !divert(t, printer, "demasiados tickets en espera"))
      give_up(*t, printer, "Impresora con demasiados tickets en espera; revise que imprima");
  };

  // A staff re-print: in the lane of the printer it goes to, so it never cuts into another ticket.
  // One this run stops before printing prints on a thread of its own: staff pressed the button
  // and wait for the paper, whatever the agent does meanwhile.
  auto reprint_elsewhere = [&](const ReprintTicket& r) {
    start_reprint_alone(r.kept, candidates, timings, scope.channels, journal);
  };
  std::function<void(const std::shared_ptr<ReprintTicket>&, const PrinterMapping&)> reprint_to;
  reprint_to = [&](const std::shared_ptr<ReprintTicket>& r, const PrinterMapping& printer) {
    auto posted = lanes_ptr->post(printer_identity(printer.printer_name), [&, r, p = &printer](bool go) {
      if (!go) return reprint_elsewhere(*r);
      auto problem = reprint_on(*r, *p, candidates, timings, *scope.channels, journal.get());
      if (!problem) return;
      if (const PrinterMapping* next = reprint_next(*r, *p, *problem, candidates, *scope.channels)) reprint_to(r, *next);
    });
    if (posted == DeliveryLanes::Posted::closed)
      reprint_elsewhere(*r);
    else if (posted == DeliveryLanes::Posted::lane_full)
      if (const PrinterMapping* next = reprint_next(*r, printer, "demasiados tickets en espera", candidates, *scope.channels))
        reprint_to(r, *next);
  };
  auto reprint = [&](const std::string& key) {
    auto kept = journal ? journal->ticket(key) : std::nullopt;
    if (!kept) return log(scope, LogLevel::Error, reprint_gone_text(key));
    auto r = std::make_shared<ReprintTicket>(reprint_ticket(std::move(*kept)));
    reprint_to(r, reprint_printer(*r, candidates));
  };

  // Memory, journal verdict and route. Nothing when the job ends here.
  auto prepare = [&](const Delivery& delivery) -> std::pair<TicketPtr, const PrinterMapping*> {
    const PrintJob& job = delivery.job;
    JobTraits t = job_traits(job);
    if (t.key.empty() || !scope.state->seen_jobs.mark_job_seen(t.key)) return {};
    if (delivery.unreadable) {
      refuse_unreadable(delivery, t);
      return {};
    }

    std::optional<JournalEntry> before = journal_on() ? journal->find(t.key) : std::nullopt;
    DeliveryVerdict verdict = delivery_verdict(before);
    if (verdict == DeliveryVerdict::report_again) {
      log(scope, LogLevel::Info,
          fmt::format("Pedido {} ya impreso en {}: no se reimprime, se confirma de nuevo a la cola", t.label, before->printer));
      // The printer that printed it, which a backup may have been.
      auto same = std::find_if(candidates.begin(), candidates.end(),
                               [&](const PrinterMapping& p) { return p.name == before->printer; });
      const PrinterMapping* printer = same != candidates.end() ? &*same : choose_printer(t, candidates);
      report_printed(t.key, t.label, printer ? printer->printer_name : before->printer);
      return {};
    }
    if (journal_on()) note(journal->arrived(t.key, t.label, delivery.source));

    const PrinterMapping* printer = choose_printer(t, candidates);
    if (!printer) {
      log(scope, LogLevel::Warning,
          fmt::format("Omitiendo {} (tipo: {}, rol: {}): no se encontró impresora compatible con el rol.", t.label, t.type,
                      t.role));
      fail_job(t.key, "Sin impresora compatible con el rol");
      return {};
    }
    auto ticket = std::make_shared<Ticket>();
    ticket->job = job;
    ticket->source = delivery.source;
    ticket->again = verdict == DeliveryVerdict::print_again;
    ticket->traits = std::move(t);
    return {ticket, printer};
  };

  // Jobs are read and routed here in arrival order; each printer's lane then sends its
  // tickets in that order, and a jammed printer holds up only its own.
  DeliveryLanes lanes(timings.lane_max_waiting);
  lanes_ptr = &lanes;
  while (scope.active()) {
    auto delivery = jobs.recv_for(timings.worker_poll);
    if (!delivery) {
      if (jobs.senders_gone()) break;
      continue;
    }
    if (delivery->reprint) {
      reprint(*delivery->reprint);
      continue;
    }
    auto [ticket, printer] = prepare(*delivery);
    if (!ticket) continue;
    if (!scope.active()) {
      put_back(*ticket);
      break;
    }
    send_to(ticket, *printer);
  }
  // Each lane finishes the ticket it is writing; those still waiting are put back.
  lanes.close();
  // Re-prints handed to this run until the desk lets it go (the run closes the channel right
  // after): the closed lanes send each to print on its own. Jobs are left: never marked seen, a
  // later delivery brings them.
  for (;;) {
    auto delivery = jobs.recv_for(timings.worker_poll);
    if (!delivery) {
      if (jobs.senders_gone()) break;
      continue;
    }
    if (delivery->reprint) reprint(*delivery->reprint);
  }
}

}  // namespace tekura
