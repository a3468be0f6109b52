// Every rule of a ticket's journey in one table: no printers, no sockets, only the plan's answers.
#include "runtime/ticket_plan.hpp"

#include <gtest/gtest.h>

namespace tekura {
namespace {

// A role of up to three printers: "A" (routing's choice), "B", "C". Marks per printer: 's' set
// aside, 't' tried (a step failed on it), 'i' its status is ignored, '-' none.
PlanState role(TicketKind kind, std::string marks, Outcome last = Outcome::none, size_t at = 0, std::string detail = "") {
  PlanState s;
  s.kind = kind;
  s.label = "#7";
  // Fills printers and tried in step, so one index serves both. For "tx-", A is tried, B is set
  // aside and tried, and C is untouched.
  for (size_t i = 0; i < marks.size(); ++i) {
    s.printers.push_back({std::string(1, static_cast<char>('A' + i)), marks[i] == 's' || marks[i] == 'x', marks[i] == 'i'});
    s.tried.push_back(marks[i] == 't' || marks[i] == 'x');  // 'x': set aside and tried
  }
  // The outcome just reported, the index of the printer it came from, and the cause that ends up
  // in the messages. With at = 1 the outcome is about B.
  s.last = last;
  s.at = at;
  s.detail = std::move(detail);
  return s;
}

// Each row asks for a single step from a prepared state. After a failure, a block or a full lane,
// the marks already show that printer as tried. For example, "tx-" with send_failed at 1 leaves
// only C untried, so the answer is divert to 2, and the text names C as the target and B with its
// cause.
TEST(TicketPlan, EveryRuleOfTheJourney) {
  using K = TicketKind;
  using O = Outcome;
  struct Case {
    const char* rule;
    PlanState state;
    Action action;
    // A zero-based index into the role's printers, so 1 means B.
    size_t printer;
    // Rows that leave this out expect an empty text: asking, sending and finishing are silent,
    // while divert, hold and give_up carry a message. The kind shapes that message, as in "Error
    // en test (A)" or "Error al re-imprimir". A hold lowers the first letter of the cause, so
    // "Tapa abierta" becomes "tapa abierta"; a divert keeps it unchanged in parentheses.
    const char* text = "";
  } cases[] = {
      // Where it starts.
      {"an order first asks routing's choice for its status", role(K::order, "---"), Action::ask_status, 0},
      {"a printer set aside is skipped while another can take it", role(K::order, "s--"), Action::ask_status, 1},
      {"when every printer is set aside the first is tried all the same", role(K::order, "sss"), Action::ask_status, 0},
      {"a printer whose status is ignored gets the ticket without a question", role(K::order, "i--"), Action::send, 0},
      {"a drawer opening is sent without a question, even to a printer set aside", role(K::drawer, "s"), Action::send, 0},
      {"a test ticket is sent without a question", role(K::test, "-"), Action::send, 0},
      {"a re-print asks like an order", role(K::reprint, "s-"), Action::ask_status, 1},
      // After the status answer.
      {"ready: send", role(K::order, "--", O::status_ready), Action::send, 0},
      {"a printer that answers nothing is sent to", role(K::order, "--", O::status_silent, 1), Action::send, 1},
      {"no paper moves it to the next printer", role(K::order, "x-", O::status_blocked, 0, "Sin papel"), Action::divert, 1,
       "Pedido #7 desviado a B: A (Sin papel)"},
      {"no paper anywhere: it waits, never sent to a printer that said no",
       role(K::order, "tx", O::status_blocked, 1, "Tapa abierta"), Action::hold, 1, "Pedido #7 en espera: B tapa abierta"},
      {"no paper on the only printer: it waits", role(K::order, "x", O::status_blocked, 0, "Sin papel"), Action::hold, 0,
       "Pedido #7 en espera: A sin papel"},
      {"a printer set aside but untried is still better than waiting", role(K::order, "xs", O::status_blocked, 0, "Sin papel"),
       Action::divert, 1, "Pedido #7 desviado a B: A (Sin papel)"},
      // After sending.
      {"printed: done", role(K::order, "-", O::printed), Action::done, 0},
      {"a failed send moves an order on", role(K::order, "x--", O::send_failed, 0, "Connection refused"), Action::divert, 1,
       "Pedido #7 desviado a B: A (Connection refused)"},
      {"it skips printers it already failed on", role(K::order, "tx-", O::send_failed, 1, "timeout"), Action::divert, 2,
       "Pedido #7 desviado a C: B (timeout)"},
      {"every printer failed: the last error is reported", role(K::order, "txx", O::send_failed, 2, "timeout"),
       Action::give_up, 2, "Error al imprimir pedido #7 en C: timeout"},
      {"a drawer opening never moves", role(K::drawer, "x", O::send_failed, 0, "refused"), Action::give_up, 0,
       "Error al imprimir pedido #7 en A: refused"},
      {"a test ticket never moves", role(K::test, "x", O::send_failed, 0, "refused"), Action::give_up, 0,
       "Error en test (A): refused"},
      {"a re-print moves and says so", role(K::reprint, "x-", O::send_failed, 0, "refused"), Action::divert, 1,
       "Pedido #7 desviado a B: A (refused)"},
      {"a re-print that fails everywhere", role(K::reprint, "x", O::send_failed, 0, "refused"), Action::give_up, 0,
       "Error al re-imprimir pedido #7 en A: refused"},
      // A full lane and a wait that ran out.
      {"a full lane moves it on", role(K::order, "t-", O::lane_full), Action::divert, 1,
       "Pedido #7 desviado a B: A (demasiados tickets en espera)"},
      {"a full lane with nowhere to go", role(K::order, "t", O::lane_full), Action::give_up, 0,
       "Error al imprimir pedido #7 en A: Impresora con demasiados tickets en espera; revise que imprima"},
      {"a wait that ran out is a failure", role(K::order, "x", O::wait_over, 0, "A no pudo imprimir en 30 minutos (Sin papel)"),
       Action::give_up, 0, "Error al imprimir pedido #7 en A: A no pudo imprimir en 30 minutos (Sin papel)"},
  };
  for (const auto& c : cases) {
    // Adds the rule's sentence to a failure of any check in this pass, since the three comparisons
    // don't say which row they belong to.
    SCOPED_TRACE(c.rule);
    Step step = next_step(c.state);
    EXPECT_EQ(step.action, c.action);
    // Compared for done, hold and give_up as well, where it is the printer the last outcome came
    // from. In the "tx" row the hold stays on B, though A comes first in the list.
    EXPECT_EQ(step.printer, c.printer);
    EXPECT_EQ(step.text, c.text);
  }
}

TEST(TicketPlan, WhatTheBackendHearsAndWhatSetsAPrinterAside) {
  // No detail is passed, so the plan itself supplies the cause of a full lane. The reason is that
  // bare cause, while the text puts the order label and the printer's name in front of it.
  Step full = next_step(role(TicketKind::order, "t", Outcome::lane_full));
  EXPECT_EQ(full.reason, "Impresora con demasiados tickets en espera; revise que imprima");
  EXPECT_EQ(next_step(role(TicketKind::order, "x", Outcome::send_failed, 0, "Connection refused")).reason, "Connection refused");
  // The printer list is empty, so no index would be valid; the plan must end the ticket before it
  // looks at a printer.
  EXPECT_EQ(next_step(PlanState{}).action, Action::give_up);  // no printer at all

  // These answers match the marks in the table above: rows after a block or a failed send use 'x',
  // set aside and tried, while full-lane rows use 't', tried only. A change to one side needs the
  // same change to the other.
  EXPECT_TRUE(sets_printer_aside(Outcome::status_blocked));
  EXPECT_TRUE(sets_printer_aside(Outcome::send_failed));
  EXPECT_FALSE(sets_printer_aside(Outcome::lane_full));  // the printer prints, only slowly
  EXPECT_FALSE(sets_printer_aside(Outcome::status_ready));  // a roll running low still prints
}

}  // namespace
}  // namespace tekura
