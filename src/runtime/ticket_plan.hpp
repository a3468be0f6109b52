// The journey of one ticket as a pure plan: from what it is, the printers of its role, where it has
// been and what the last step brought, the next step. No sockets, no clock: the printers' lanes
// (runtime/print_desk.hpp) do each step and feed its outcome back, and one table test holds every
// rule of where a ticket goes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tekura {

enum class TicketKind {
  order,    // a job from the backend: reported, counted, may move to a backup or wait
  drawer,   // a cash-drawer opening: never moves (another printer opens another drawer), never waits
  reprint,  // staff's re-print of a kept ticket: moves like an order, never reported
  test,     // a test ticket for one printer: never moves, never waits
};

// What the last step found on the printer it was done on.
enum class Outcome {
  none,            // nothing done yet
  status_ready,    // the printer says it prints (a roll running low still prints)
  status_silent,   // it answers no status request: printed to as it is
  status_blocked,  // it says paper cannot come out (paper end, cover open, offline, an error)
  printed,
  send_failed,     // refused, timed out, or the ticket was not confirmed delivered
  lane_full,       // too many tickets already wait for that printer
  wait_over,       // it waited for a printer of its role for as long as it may
};

struct PlanPrinter {
  std::string name;
  bool set_aside = false;      // failed lately: skipped while another printer of the role can take it
  bool ignore_status = false;  // its status answers are wrong: printed to as one that answers none
};

struct PlanState {
  TicketKind kind = TicketKind::order;
  std::string label;                  // the order as the log names it
  std::vector<PlanPrinter> printers;  // the role's printers in list order, routing's choice first
  std::vector<bool> tried;            // per printer: a step brought it a failure or a refusal
  size_t at = 0;                      // the printer of the last outcome
  Outcome last = Outcome::none;
  std::string detail;  // the last outcome's problem or error text
};

enum class Action { ask_status, send, divert, hold, give_up, done };

struct Step {
  Action action = Action::done;
  size_t printer = 0;  // ask_status, send, divert (where to), hold (the printer that keeps it)
  std::string text{};  // divert, hold and give_up: the log line
  std::string reason{};  // give_up: what the backend hears
};

Step next_step(const PlanState& state);

// Whether an outcome shows the printer cannot print now: it is set aside until a check finds it
// ready, so the tickets behind it do not wait out the same limits.
bool sets_printer_aside(Outcome outcome);

}  // namespace tekura
