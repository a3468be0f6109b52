#include "runtime/job_worker.hpp"

#include <asio/post.hpp>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "core/print_journal.hpp"
#include "printing/discovery.hpp"
#include "printing/transport.hpp"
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

// A job ready to go out: routed, its ticket decoded, everything said about it logged.
struct Ticket {
  std::string key, label, name, target;
  JobSource source;
  bool drawer = false, buzzer = false, again = false;
  std::string success_text;
  std::string bytes;
};

// Jobs that wait together share one flush of their "printing" marks; a burst of claimed jobs
// would otherwise pay one disk flush each.
constexpr size_t kMaxBatch = 32;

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
      // The "printed" mark reaches the disk before the backend hears of the job.
      if (journal && journal->recording()) note_journal_failure(scope, journal->sync());
      if (auto reported = report_success(client, *scope.state, key, agent_id, target); !reported) {
        log(scope, LogLevel::Warning, fmt::format("Pedido {} impreso pero no actualizado en cola: {}", label, reported.error().message));
      } else if (journal && journal->recording()) {
        note_journal_failure(scope, journal->acknowledged(key));
      }
    });
  };

  // Everything up to the bytes: memory, journal verdict, route, ticket. Nothing when the job ends here.
  auto prepare = [&](const Delivery& delivery) -> std::optional<Ticket> {
    const PrintJob& job = delivery.job;
    JobTraits t = job_traits(job);
    if (t.key.empty() || !scope.state->seen_jobs.mark_job_seen(t.key)) return std::nullopt;

    std::optional<JournalEntry> before = journal_on() ? journal->find(t.key) : std::nullopt;
    DeliveryVerdict verdict = delivery_verdict(before);
    if (verdict == DeliveryVerdict::report_again) {
      log(scope, LogLevel::Info,
          fmt::format("Pedido {} ya impreso en {}: no se reimprime, se confirma de nuevo a la cola", t.label, before->printer));
      const PrinterMapping* printer = choose_printer(t, candidates);
      report_printed(t.key, t.label, printer ? printer->printer_name : before->printer);
      return std::nullopt;
    }
    if (journal_on()) note(journal->arrived(t.key, t.label, delivery.source));

    const PrinterMapping* printer = choose_printer(t, candidates);
    if (!printer) {
      log(scope, LogLevel::Warning,
          fmt::format("Omitiendo {} (tipo: {}, rol: {}): no se encontró impresora compatible con el rol.", t.label, t.type,
                      t.role));
      fail_job(t.key, "Sin impresora compatible con el rol");
      return std::nullopt;
    }
    Ticket ticket{t.key, t.label, printer->name, printer->printer_name, delivery.source, t.drawer, printer->buzzer_enabled,
                  verdict == DeliveryVerdict::print_again, "", ""};
    if (t.drawer) {
      DrawerTexts drawer = drawer_texts(job, t.label, ticket.name);
      ticket.success_text = drawer.success;
      log(scope, LogLevel::Info, fmt::format("{} -> [{}] ({})…", drawer.announce, ticket.name, ticket.target));
    } else {
      ticket.success_text = fmt::format("Pedido {} impreso en {}", t.label, ticket.name);
      log(scope, LogLevel::Info, fmt::format("Imprimiendo {} -> [{}] ({})…", t.label, ticket.name, ticket.target));
      if (auto problem = check_printer_status(ticket.target, timings.status_limits))
        log(scope, LogLevel::Warning, fmt::format("Aviso de hardware en {}: {}", ticket.target, *problem));
    }

    if (!job.ticket_formateado || job.ticket_formateado->empty()) {
      log(scope, LogLevel::Error, fmt::format("Pedido {} sin datos de ticket", t.label));
      fail_job(t.key, "Sin ticket formateado");
      scope.state->errors += 1;
      send_stats(scope);
      return std::nullopt;
    }
    auto bytes = base64_decode_checked(*job.ticket_formateado);
    if (!bytes) {
      log(scope, LogLevel::Error, fmt::format("Pedido {} con formato inválido: {}", t.label, bytes.error()));
      fail_job(t.key, "Ticket inválido (base64)");
      return std::nullopt;
    }
    if (bytes->empty()) {
      log(scope, LogLevel::Error, fmt::format("Pedido {} con ticket vacío", t.label));
      fail_job(t.key, "Ticket vacío");
      return std::nullopt;
    }
    ticket.bytes = std::move(*bytes);
    return ticket;
  };

  auto print = [&](const Ticket& ticket) {
    if (ticket.again)
      log(scope, LogLevel::Warning, fmt::format("Pedido {} reimpreso tras un reinicio (posible duplicado)", ticket.label));
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(ticket.bytes.data()), ticket.bytes.size());
    PrintResult printed = ticket.drawer ? send_raw_to_printer(ticket.target, data, timings.print_limits)
                                        : print_ticket(ticket.target, data, ticket.buzzer, timings.print_limits);
    if (!printed) {
      const std::string& e = printed.error().message;
      log(scope, LogLevel::Error, fmt::format("Error al imprimir pedido {} en {}: {}", ticket.label, ticket.name, e));
      scope.state->seen_jobs.forget_job(ticket.key);
      fail_job(ticket.key, e);
      scope.state->errors += 1;
      send_stats(scope);
      return;
    }
    // Flushed by the report before the backend hears of the job, or by the next batch's marks.
    if (journal_on()) note(journal->printed(ticket.key, ticket.name, false));
    log(scope, LogLevel::Success, ticket.success_text);
    scope.state->printed += 1;
    send_stats(scope);
    report_printed(ticket.key, ticket.label, ticket.target);
  };

  while (scope.active()) {
    auto first = jobs.recv_for(timings.worker_poll);
    if (!first) {
      if (jobs.senders_gone()) return;
      continue;
    }
    std::vector<Ticket> batch;
    if (auto ticket = prepare(*first)) batch.push_back(std::move(*ticket));
    while (batch.size() < kMaxBatch) {
      auto next = jobs.try_recv();
      if (!next) break;
      if (auto ticket = prepare(*next)) batch.push_back(std::move(*ticket));
    }
    // On disk before the first byte leaves: a crash from here on shows these jobs as "printing".
    if (journal_on() && !batch.empty()) {
      for (const auto& ticket : batch) note(journal->printing(ticket.key, ticket.name, false));
      if (journal_on()) note(journal->sync());
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!scope.active()) {
        // Not sent: a later delivery prints them as new jobs, without a duplicate warning.
        for (; i < batch.size(); ++i) {
          scope.state->seen_jobs.forget_job(batch[i].key);
          if (journal_on()) note(journal->arrived(batch[i].key, batch[i].label, batch[i].source));
        }
        break;
      }
      print(batch[i]);
    }
  }
}

}  // namespace tekura
