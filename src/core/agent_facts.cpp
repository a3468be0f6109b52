/*
 * Turns enum values into the fixed words used in event payloads, reads a printer's health out of
 * Spanish status text, and remembers the last fact of each printer and of the service. The
 * FactBoard methods share one mutex, compare what comes in with what is stored and tell the caller
 * whether there is news to send. note_printer and note_service may also change the caller's fact,
 * so the object to send is the one that was passed in, after the call.
 */
#include "core/agent_facts.hpp"

#include <array>
#include <utility>

namespace tekura {

// The switch has no default, which lets a compiler warn about an enumerator left out; the final
// return covers a value outside the enum's list.
std::string_view to_string(PrinterHealth health) {
  switch (health) {
    case PrinterHealth::ready: return "ready";
    case PrinterHealth::near_end: return "near_end";
    case PrinterHealth::paper_end: return "paper_end";
    case PrinterHealth::cover_open: return "cover_open";
    case PrinterHealth::offline: return "offline";
    case PrinterHealth::paused: return "paused";
    case PrinterHealth::error: return "error";
    case PrinterHealth::unreachable: return "unreachable";
    case PrinterHealth::set_aside: return "set_aside";
  }
  return "ready";
}

std::string_view to_string(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::printed: return "printed";
    case JobOutcome::failed: return "failed";
    case JobOutcome::waiting: return "waiting";
  }
  return "printed";
}

std::string_view to_string(ServiceState state) {
  switch (state) {
    case ServiceState::stopped: return "stopped";
    case ServiceState::signing_in: return "signing_in";
    case ServiceState::live: return "live";
    case ServiceState::reconnecting: return "reconnecting";
    case ServiceState::refused: return "refused";
    case ServiceState::unreachable: return "unreachable";
  }
  return "stopped";
}

std::string_view to_string(Cause cause) {
  switch (cause) {
    case Cause::unknown: return "unknown";
    case Cause::refused: return "refused";
    case Cause::timed_out: return "timed_out";
    case Cause::unreachable: return "unreachable";
    case Cause::name_not_found: return "name_not_found";
    case Cause::certificate: return "certificate";
    case Cause::unauthorized: return "unauthorized";
  }
  return "unknown";
}

PrinterHealth health_of_status(std::string_view problems) {
  // The texts of every status source (the printer's own answer, the system's queue, a probe that
  // could not connect), most serious first: a printer with no paper and its cover open needs paper.
  static constexpr std::array<std::pair<std::string_view, PrinterHealth>, 10> kTexts{{
      {"No responde", PrinterHealth::unreachable},
      {"No se pudo abrir", PrinterHealth::unreachable},
      {"Error resolviendo", PrinterHealth::unreachable},
      {"Dirección inválida", PrinterHealth::unreachable},
      {"Sin papel", PrinterHealth::paper_end},
      {"Tapa abierta", PrinterHealth::cover_open},
      {"Fuera de línea", PrinterHealth::offline},
      {"Pausada", PrinterHealth::paused},
      {"Alimentando papel", PrinterHealth::ready},
      {"Papel por acabarse", PrinterHealth::near_end},
  }};
  // Settled first, because an empty text matches no entry and would otherwise end as error.
  if (problems.empty()) return PrinterHealth::ready;
  // Errors of the printer's own (cutter, mechanism, jam) rank after paper and cover.
  bool own_error = problems.find("Error") != std::string_view::npos || problems.find("Atasco") != std::string_view::npos;
  // Table order decides, not the order in the text: "Tapa abierta, Sin papel" gives paper_end.
  for (const auto& [text, health] : kTexts) {
    if (problems.find(text) == std::string_view::npos) continue;
    // An error of the printer's own outranks these three milder states: "Pausada, Atasco" matches
    // Pausada and returns error. "Error resolviendo" sets own_error too, but its unreachable is
    // not among the three and stands.
    if (own_error && (health == PrinterHealth::ready || health == PrinterHealth::near_end || health == PrinterHealth::paused))
      return PrinterHealth::error;
    return health;
  }
  return PrinterHealth::error;  // a problem this list does not know still keeps paper from coming out
}

std::string plain_words(const Error& error) {
  switch (error.kind) {
    case Cause::refused: return "no responde (conexión rechazada)";
    case Cause::timed_out: return "no responde a tiempo";
    case Cause::unreachable: return "la red no llega hasta ella";
    case Cause::name_not_found: return "no se encuentra su dirección en la red";
    case Cause::certificate: return "no se pudo verificar la conexión segura (certificado)";
    case Cause::unauthorized: return "correo o contraseña incorrectos";
    case Cause::unknown: break;
  }
  // An unknown cause has no wording of its own, so the error's message is passed on as it is.
  return error.message;
}

// The first fact for a target is stored and reported as news whatever its health, even ready.
bool FactBoard::note_printer(PrinterFact& fact) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = printers_.try_emplace(fact.target, fact);
  if (inserted) return true;
  // The same problem reported again keeps what a test ticket showed of it.
  if (it->second.prints_anyway && it->second.health == fact.health) fact.prints_anyway = true;
  // Compared after the flag is carried over; otherwise a repeat of the same problem would differ
  // by prints_anyway alone, count as news and wipe the flag.
  if (it->second == fact) return false;
  it->second = fact;
  return true;
}

std::optional<PrinterFact> FactBoard::printed_anyway(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto it = printers_.find(target);
  // A flag already set yields nothing, so a second test ticket on the same problem sends no second
  // event.
  if (it == printers_.end() || it->second.prints_anyway) return std::nullopt;
  switch (it->second.health) {
    case PrinterHealth::paper_end:
    case PrinterHealth::cover_open:
    case PrinterHealth::offline:
    case PrinterHealth::error:
      it->second.prints_anyway = true;
      return it->second;
    // For the other states a printed ticket contradicts no status answer of the printer, so
    // nothing is flagged.
    default:
      return std::nullopt;
  }
}

bool FactBoard::note_service(ServiceFact& fact) {
  std::lock_guard lock(mutex_);
  if (fact.state == service_.state) {
    // The old start time is copied in before comparing, so a newer time alone is no change. With
    // reconnecting stored since 1000, the same fact at 5000 gets 1000 back and returns false; a
    // new cause or detail still returns true, with 1000 kept.
    fact.since_ms = service_.since_ms;
    if (fact == service_) return false;
  }
  service_ = fact;
  return true;
}

}  // namespace tekura
