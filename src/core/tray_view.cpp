/*
 * Turns one snapshot of the agent's facts into a tray icon state and into notifications. The icon
 * rule keeps no memory: its checks run from most to least serious and the first that matches
 * decides both level and tooltip. The notification side compares the snapshot with what it stored
 * on the previous call, then asks the icon rule whether everything is well again, so its calls
 * must follow the order in which the snapshots were taken.
 */
#include "core/tray_view.hpp"

#include <fmt/format.h>

namespace tekura {
namespace {

// A printer low on paper still prints, so near_end is left out here and handled as a milder case.
bool stops_paper(PrinterHealth h) { return h != PrinterHealth::ready && h != PrinterHealth::near_end; }

// A printer's problem in a few words, after its name.
std::string short_problem(const TrayPrinter& p) {
  switch (p.health) {
    case PrinterHealth::paper_end: return p.name + " sin papel";
    case PrinterHealth::cover_open: return p.name + " con la tapa abierta";
    case PrinterHealth::offline: return p.name + " fuera de línea";
    case PrinterHealth::paused: return p.name + " en pausa";
    case PrinterHealth::error: return p.name + " con un error";
    case PrinterHealth::unreachable: return p.name + " no responde";
    case PrinterHealth::set_aside: return p.name + " apartada";
    case PrinterHealth::near_end: return p.name + " con poco papel";
    case PrinterHealth::ready: break;
  }
  return p.name + " lista";
}

Notice printer_notice(const TrayPrinter& p) {
  switch (p.health) {
    case PrinterHealth::paper_end: return {p.name + " sin papel", "Cambie el rollo; los pedidos esperan."};
    case PrinterHealth::cover_open: return {p.name + ": tapa abierta", "Ciérrela; los pedidos esperan."};
    case PrinterHealth::offline: return {p.name + " fuera de línea", "Revise que esté encendida y conectada."};
    case PrinterHealth::paused: return {p.name + ": cola en pausa", "Reanude su cola de impresión."};
    case PrinterHealth::error: return {p.name + ": error de la impresora", "Revise la impresora; los pedidos esperan."};
    case PrinterHealth::unreachable: return {p.name + " no responde", "Revise que esté encendida y conectada."};
    case PrinterHealth::set_aside:
      return {p.name + " apartada",
              fmt::format("Sus pedidos van a {} hasta que vuelva a estar lista.", p.backup.empty() ? "otra impresora" : p.backup)};
    case PrinterHealth::near_end:
    case PrinterHealth::ready: break;
  }
  return {p.name, ""};
}

// Only exactly 1 takes the singular; 0 reads as plural, as in "0 impresoras listas".
std::string orders(size_t n, const char* one, const char* many) { return fmt::format("{} {}", n, n == 1 ? one : many); }

}  // namespace

std::string_view to_string(TrayLevel level) {
  switch (level) {
    case TrayLevel::ready: return "ready";
    case TrayLevel::attention: return "attention";
    case TrayLevel::problem: return "problem";
    case TrayLevel::stopped: return "stopped";
  }
  return "stopped";
}

TrayView tray_view(const TrayInput& in) {
  auto view = [](TrayLevel level, const std::string& words) { return TrayView{level, "Tekura Printer: " + words}; };
  // Tested before running, so refused credentials show as the cause even when the agent is
  // stopped.
  if (in.service.state == ServiceState::refused) return view(TrayLevel::problem, "credenciales rechazadas");
  if (!in.running) {
    if (in.waiting_orders > 0) return view(TrayLevel::problem, "detenido con " + orders(in.waiting_orders, "pedido en espera", "pedidos en espera"));
    return view(TrayLevel::stopped, "detenido");
  }
  // The whole list is searched for a stopped printer before near_end is looked at below, so a
  // second printer without paper outranks a first one running low. Among several stopped printers,
  // the first in the list is named.
  for (const auto& p : in.printers)
    if (stops_paper(p.health)) return view(TrayLevel::problem, short_problem(p));
  if (!in.failed.empty()) return view(TrayLevel::problem, orders(in.failed.size(), "pedido sin imprimir", "pedidos sin imprimir"));
  bool down = in.service.state == ServiceState::reconnecting || in.service.state == ServiceState::unreachable;
  // Down since 100,000 ms, the stream is still a mere reconnection at 159,999 and becomes a
  // problem at 160,000. Until then the checks below go on and may name something else first.
  if (down && in.now_ms - in.service.since_ms >= kStreamDownProblemMs) return view(TrayLevel::problem, "sin conexión con el servidor");
  for (const auto& p : in.printers)
    if (p.health == PrinterHealth::near_end) return view(TrayLevel::attention, short_problem(p));
  if (in.waiting_orders > 0) return view(TrayLevel::attention, orders(in.waiting_orders, "pedido en espera", "pedidos en espera"));
  if (down) return view(TrayLevel::attention, "reconectando con el servidor");
  if (in.service.state != ServiceState::live) return view(TrayLevel::ready, "conectando con el servidor");
  // Both loops above returned for any printer that was not ready, so the size of the list is the
  // number of ready ones.
  size_t ready = in.printers.size();
  return view(TrayLevel::ready, "imprimiendo, " + orders(ready, "impresora lista", "impresoras listas"));
}

std::vector<Notice> NoticeMemory::notices_for(const TrayInput& in) {
  std::vector<Notice> out;
  // service_ is empty before the first call and so differs from refused: a refusal present from
  // the start is told too.
  if (in.service.state == ServiceState::refused && service_ != ServiceState::refused)
    out.push_back({"Tekura Printer: credenciales rechazadas",
                   "Corrija el correo o la contraseña en el panel (Autenticación) y pulse Guardar Ajustes."});
  service_ = in.service.state;

  for (const auto& p : in.printers) {
    // A printer not met before is entered as ready, so one that is already out of paper at first
    // sight gets its notice.
    auto [told, inserted] = printers_.try_emplace(p.name, PrinterHealth::ready);
    if (stops_paper(p.health) && told->second != p.health) out.push_back(printer_notice(p));
    // Stored even when nothing is told. Going from paper_end to near_end and back to paper_end
    // therefore gives a second notice, while staying at paper_end gives none.
    told->second = p.health;
  }

  // Each failed order once; one that printed after all (or left the session) is forgotten.
  std::set<std::string> still_failed;
  for (const auto& order : in.failed) {
    still_failed.insert(order.key);
    if (failed_told_.contains(order.key)) continue;
    out.push_back({"Pedido " + order.label + " no se imprimió",
                   "Ábralo en el panel para reintentarlo o imprimirlo en otra impresora."});
  }
  // Replacing the set rather than adding to it drops the orders no longer failed, so one that
  // fails again later is told again.
  failed_told_ = std::move(still_failed);

  TrayLevel level = tray_view(in).level;
  // Only a notice sets this. Low paper or a lost stream changes the icon but sends none, so
  // recovering from those alone brings no all-clear.
  if (!out.empty()) in_trouble_ = true;
  // The level is also ready while still connecting, hence the separate test for live. After a
  // paper_end notice, a call with near_end stays silent because the level is attention; the next
  // with all printers ready sends the all-clear, and clearing the flag keeps it from repeating.
  if (in_trouble_ && out.empty() && level == TrayLevel::ready && in.service.state == ServiceState::live) {
    out.push_back({"Tekura Printer: todo en orden", "Las impresoras están listas y los pedidos salen con normalidad."});
    in_trouble_ = false;
  }
  return out;
}

}  // namespace tekura
