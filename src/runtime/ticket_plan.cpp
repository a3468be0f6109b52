#include "runtime/ticket_plan.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace tekura {
namespace {

bool moves(TicketKind kind) { return kind == TicketKind::order || kind == TicketKind::reprint; }

// Drawer openings and test tickets go out whatever the printer says: they are how staff find out.
bool asks_status(TicketKind kind) { return moves(kind); }

// The first printer of the role the ticket has not failed on: one that is not set aside when there
// is one, else one that is (nothing better is left, and it may be back).
std::optional<size_t> next_printer(const PlanState& s) {
  if (!moves(s.kind)) return std::nullopt;
  std::optional<size_t> set_aside;
  for (size_t i = 0; i < s.printers.size(); ++i) {
    if (i < s.tried.size() && s.tried[i]) continue;
    if (!s.printers[i].set_aside) return i;
    if (!set_aside) set_aside = i;
  }
  return set_aside;
}

Step first_contact(const PlanState& s, size_t printer) {
  if (asks_status(s.kind) && !s.printers[printer].ignore_status) return {Action::ask_status, printer};
  return {Action::send, printer};
}

std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Step give_up(const PlanState& s, const std::string& reason) {
  const std::string& printer = s.printers[s.at].name;
  std::string text;
  switch (s.kind) {
    case TicketKind::order:
    case TicketKind::drawer:
      text = fmt::format("Error al imprimir pedido {} en {}: {}", s.label, printer, reason);
      break;
    case TicketKind::reprint:
      text = fmt::format("Error al re-imprimir pedido {} en {}: {}", s.label, printer, reason);
      break;
    case TicketKind::test:
      text = fmt::format("Error en test ({}): {}", printer, reason);
      break;
  }
  return {Action::give_up, s.at, std::move(text), reason};
}

// After a failure on `at`: the next printer of the role, else the end with the failure's text.
Step move_on(const PlanState& s, const std::string& problem, const std::string& final_reason) {
  auto next = next_printer(s);
  if (!next) return give_up(s, final_reason);
  return {Action::divert, *next,
          fmt::format("Pedido {} desviado a {}: {} ({})", s.label, s.printers[*next].name, s.printers[s.at].name, problem)};
}

}  // namespace

bool sets_printer_aside(Outcome outcome) { return outcome == Outcome::status_blocked || outcome == Outcome::send_failed; }

Step next_step(const PlanState& s) {
  if (s.printers.empty()) return {Action::give_up, 0, "", "Sin impresora compatible con el rol"};
  switch (s.last) {
    case Outcome::none: {
      if (!moves(s.kind)) return first_contact(s, 0);
      auto first = next_printer(s);
      return first_contact(s, first.value_or(0));
    }
    case Outcome::status_ready:
    case Outcome::status_silent:
      return {Action::send, s.at};
    case Outcome::printed:
      return {Action::done, s.at};
    case Outcome::status_blocked: {
      // Another printer of the role may print it; when none can, it waits for one to be ready
      // instead of going to a printer that said it cannot print.
      if (auto next = next_printer(s))
        return {Action::divert, *next,
                fmt::format("Pedido {} desviado a {}: {} ({})", s.label, s.printers[*next].name, s.printers[s.at].name, s.detail)};
      return {Action::hold, s.at,
              fmt::format("Pedido {} en espera: {} {}", s.label, s.printers[s.at].name, lower_first(s.detail))};
    }
    case Outcome::send_failed:
      return move_on(s, s.detail, s.detail);
    case Outcome::lane_full:
      return move_on(s, "demasiados tickets en espera", "Impresora con demasiados tickets en espera; revise que imprima");
    case Outcome::wait_over:
      return give_up(s, s.detail);
  }
  return {Action::done, s.at};
}

}  // namespace tekura
