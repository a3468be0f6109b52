#include "runtime/job_worker.hpp"

#include <asio/post.hpp>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "printing/discovery.hpp"
#include "printing/transport.hpp"
#include "runtime/routing.hpp"

namespace tekura {
namespace {

void log(const RunScope& scope, LogLevel level, std::string message) { send_log(*scope.channels, level, std::move(message)); }

void send_stats(const RunScope& scope) {
  send_event(*scope.channels, StatsEvent{scope.state->printed.load(), scope.state->errors.load()});
}

}  // namespace

void run_job_worker(const BackendClient& client, const std::vector<PrinterMapping>& candidates,
                    const std::string& agent_id, const RunScope& scope, const RuntimeTimings& timings,
                    Receiver<PrintJob> jobs, asio::thread_pool& blocking) {
  // Reports go out even when the run is being replaced meanwhile: a printed job the backend never
  // hears about would be handed out, and printed, again.
  const BackendClient reporter{client.base_url, client.http.with_abort(nullptr)};
  auto fail_job = [&](const std::string& key, const std::string& text) {
    (void)report_failure(reporter, *scope.state, key, agent_id, text);
  };
  while (scope.active()) {
    auto job = jobs.recv_for(timings.worker_poll);
    if (!job) {
      if (jobs.senders_gone()) return;
      continue;
    }
    JobTraits t = job_traits(*job);
    if (t.key.empty() || !scope.state->seen_jobs.mark_job_seen(t.key)) continue;

    const PrinterMapping* printer = choose_printer(t, candidates);
    if (!printer) {
      log(scope, LogLevel::Warning,
          fmt::format("Omitiendo {} (tipo: {}, rol: {}): no se encontró impresora compatible con el rol.", t.label, t.type,
                      t.role));
      fail_job(t.key, "Sin impresora compatible con el rol");
      continue;
    }
    const std::string name = printer->name;
    const std::string target = printer->printer_name;
    const bool buzzer = printer->buzzer_enabled;
    DrawerTexts drawer;
    if (t.drawer) {
      drawer = drawer_texts(*job, t.label, name);
      log(scope, LogLevel::Info, fmt::format("{} -> [{}] ({})…", drawer.announce, name, target));
    } else {
      log(scope, LogLevel::Info, fmt::format("Imprimiendo {} -> [{}] ({})…", t.label, name, target));
      if (auto problem = check_printer_status(target, timings.status_limits))
        log(scope, LogLevel::Warning, fmt::format("Aviso de hardware en {}: {}", target, *problem));
    }

    if (!job->ticket_formateado || job->ticket_formateado->empty()) {
      log(scope, LogLevel::Error, fmt::format("Pedido {} sin datos de ticket", t.label));
      fail_job(t.key, "Sin ticket formateado");
      scope.state->errors += 1;
      send_stats(scope);
      continue;
    }
    auto bytes = base64_decode_checked(*job->ticket_formateado);
    if (!bytes) {
      log(scope, LogLevel::Error, fmt::format("Pedido {} con formato inválido: {}", t.label, bytes.error()));
      fail_job(t.key, "Ticket inválido (base64)");
      continue;
    }
    if (bytes->empty()) {
      log(scope, LogLevel::Error, fmt::format("Pedido {} con ticket vacío", t.label));
      fail_job(t.key, "Ticket vacío");
      continue;
    }

    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    PrintResult printed = t.drawer ? send_raw_to_printer(target, data, timings.print_limits)
                                   : print_ticket(target, data, buzzer, timings.print_limits);
    if (!printed) {
      const std::string& e = printed.error().message;
      log(scope, LogLevel::Error, fmt::format("Error al imprimir pedido {} en {}: {}", t.label, name, e));
      scope.state->seen_jobs.forget_job(t.key);
      fail_job(t.key, e);
      scope.state->errors += 1;
      send_stats(scope);
      continue;
    }
    log(scope, LogLevel::Success, t.drawer ? drawer.success : fmt::format("Pedido {} impreso en {}", t.label, name));
    scope.state->printed += 1;
    send_stats(scope);
    // The report runs on its own so a slow backend never delays the next ticket.
    asio::post(blocking, [client = reporter, scope, key = t.key, agent_id, target, label = t.label] {
      if (auto reported = report_success(client, *scope.state, key, agent_id, target); !reported)
        log(scope, LogLevel::Warning, fmt::format("Pedido {} impreso pero no actualizado en cola: {}", label, reported.error().message));
    });
  }
}

}  // namespace tekura
