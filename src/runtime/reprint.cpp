#include "runtime/reprint.hpp"

#include <algorithm>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "core/fatal.hpp"
#include "printing/discovery.hpp"
#include "printing/transport.hpp"

namespace tekura {
namespace {

void log(const Channels& channels, LogLevel level, std::string message) { send_log(channels, level, std::move(message)); }

}  // namespace

ReprintTicket reprint_ticket(KeptTicket kept) {
  ReprintTicket t;
  t.traits = route_traits(kept.key, kept.label, kept.role, kept.area, kept.type);
  t.kept_printer.name = kept.printer;
  t.kept_printer.printer_name = kept.target;
  t.kept = std::move(kept);
  return t;
}

const PrinterMapping& reprint_printer(ReprintTicket& t, const std::vector<PrinterMapping>& candidates) {
  auto named = std::find_if(candidates.begin(), candidates.end(), [&](const PrinterMapping& p) { return p.name == t.kept.printer; });
  if (named != candidates.end()) return *named;
  const std::string identity = printer_identity(t.kept.target);
  auto same = std::find_if(candidates.begin(), candidates.end(),
                           [&](const PrinterMapping& p) { return printer_identity(p.printer_name) == identity; });
  if (same != candidates.end()) return *same;
  return t.kept_printer;
}

std::string reprint_gone_text(const std::string& key) {
  return fmt::format("No se pudo re-imprimir el pedido {}: su ticket ya no está guardado", key);
}

std::optional<std::string> reprint_on(ReprintTicket& t, const PrinterMapping& printer,
                                      const std::vector<PrinterMapping>& candidates, const RuntimeTimings& timings,
                                      const Channels& channels, PrintJournal* journal) {
  if (std::find(t.tried.begin(), t.tried.end(), &printer) == t.tried.end()) t.tried.push_back(&printer);
  const std::string& target = printer.printer_name;
  if (auto problem = check_printer_status(target, timings.status_limits)) {
    log(channels, LogLevel::Warning, fmt::format("Aviso de hardware en {}: {}", target, *problem));
    // Printed anyway when no other printer can take it: the warning may be stale.
    if (status_blocks_printing(*problem) && choose_backup(t.traits, candidates, t.tried)) return *problem;
  }
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(t.kept.bytes.data()), t.kept.bytes.size());
  PrintResult printed = print_ticket(target, data, printer.buzzer_enabled, timings.print_limits);
  if (!printed) return printed.error().message;
  if (journal) {
    if (auto marked = journal->reprinted(t.kept.key, printer.name); !marked)
      log(channels, LogLevel::Error,
          fmt::format("Diario de impresión desactivado: {}. Se sigue solo con la memoria de pedidos.", marked.error().full_text()));
  }
  log(channels, LogLevel::Success, fmt::format("Pedido {} re-impreso en {}", t.traits.label, printer.name));
  return std::nullopt;
}

const PrinterMapping* reprint_next(ReprintTicket& t, const PrinterMapping& failed, const std::string& problem,
                                   const std::vector<PrinterMapping>& candidates, const Channels& channels) {
  // A printer no longer configured has no role among today's printers to stand in for it.
  const PrinterMapping* backup = &failed == &t.kept_printer ? nullptr : choose_backup(t.traits, candidates, t.tried);
  if (!backup) {
    log(channels, LogLevel::Error,
        fmt::format("Error al re-imprimir pedido {} en {}: {}", t.traits.label, failed.name, problem));
    return nullptr;
  }
  log(channels, LogLevel::Warning, fmt::format("Pedido {} desviado a {}: {} ({})", t.traits.label, backup->name, failed.name, problem));
  t.tried.push_back(backup);
  return backup;
}

void start_reprint_alone(KeptTicket kept, std::vector<PrinterMapping> candidates, const RuntimeTimings& timings,
                         std::shared_ptr<Channels> channels, std::shared_ptr<PrintJournal> journal) {
  try {
    std::thread([kept = std::move(kept), candidates = std::move(candidates), timings, channels = std::move(channels),
                 journal = std::move(journal)]() mutable {
      run_reprint(reprint_ticket(std::move(kept)), candidates, timings, *channels, journal.get());
    }).detach();
  } catch (const std::system_error& e) {
    fatal_error(std::string("no se pudo crear el hilo de una re-impresión: ") + e.what());
  }
}

void run_reprint(ReprintTicket t, const std::vector<PrinterMapping>& candidates, const RuntimeTimings& timings,
                 const Channels& channels, PrintJournal* journal) {
  const PrinterMapping* printer = &reprint_printer(t, candidates);
  while (printer) {
    auto problem = reprint_on(t, *printer, candidates, timings, channels, journal);
    if (!problem) return;
    printer = reprint_next(t, *printer, *problem, candidates, channels);
  }
}

ReprintDesk::Asked ReprintDesk::request(const std::string& key) {
  std::shared_ptr<PrintJournal> journal = state_->journal;
  auto kept = journal ? journal->ticket(key) : std::nullopt;
  if (!kept) return Asked::gone;
  {
    std::lock_guard lock(mutex_);
    Delivery delivery;
    delivery.reprint = key;
    // The run reads the ticket again in the printer's lane: it may be replaced meanwhile.
    if (attached_id_ != 0 && state_->running && run_.send(std::move(delivery))) return Asked::sent;
  }
  // No run prints now: the printer is free for it, as for a test ticket.
  start_reprint_alone(std::move(*kept), run_candidates(read_config(storage_)), timings_, channels_, journal);
  return Asked::sent;
}

uint64_t ReprintDesk::attach(Sender<Delivery> run) {
  std::lock_guard lock(mutex_);
  attached_id_ = next_id_++;
  run_ = std::move(run);
  return attached_id_;
}

void ReprintDesk::detach(uint64_t id) {
  std::lock_guard lock(mutex_);
  if (id != attached_id_) return;
  attached_id_ = 0;
  run_ = Sender<Delivery>();
}

}  // namespace tekura
