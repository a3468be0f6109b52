/*
 * Checks what the tray shows and when it speaks up. tray_view turns one snapshot of the agent into
 * a level and a tooltip, so its cases stand alone in a table. NoticeMemory compares each snapshot
 * with what it has already told, so its test is one long sequence in which every step depends on
 * those before it. The helpers at the top build the snapshots, by default with a live service.
 */
#include "core/tray_view.hpp"

#include <gtest/gtest.h>

namespace tekura {
namespace {

// A fixed present, so that the age of a service state is exact: kNow - 61'000 is a state that
// began 61 seconds ago.
constexpr int64_t kNow = 1'000'000;

ServiceFact service(ServiceState state, int64_t since = kNow) { return ServiceFact{state, since, Cause::unknown, ""}; }
TrayPrinter printer(const char* name, PrinterHealth health, const char* backup = "") { return {name, health, backup}; }

TrayInput running_with(std::vector<TrayPrinter> printers, ServiceFact svc = service(ServiceState::live)) {
  TrayInput in;
  in.running = true;
  in.service = svc;
  in.printers = std::move(printers);
  in.now_ms = kNow;
  return in;
}

TEST(TrayView, TheIconSaysTheAgentsStateInAFewWords) {
  const auto ready = printer("Cocina", PrinterHealth::ready);
  const auto caja = printer("Caja", PrinterHealth::ready);
  struct Case {
    const char* what;
    TrayInput input;
    TrayLevel level;
    const char* tooltip;
  };
  // Left at its defaults on purpose: an input nobody filled in must read as stopped.
  TrayInput stopped;
  TrayInput stopped_waiting;
  stopped_waiting.waiting_orders = 2;
  TrayInput refused = running_with({ready}, service(ServiceState::refused));
  // A refused sign-in also leaves the agent not running; the tooltip must give the refusal as the
  // reason rather than a plain "detenido".
  refused.running = false;
  TrayInput failed = running_with({ready, caja});
  failed.failed = {{"k1", "#301"}};
  TrayInput waiting = running_with({ready});
  waiting.waiting_orders = 1;
  // The rows also fix which fact wins. One ready printer does not hide another's empty paper, and
  // a failed order outranks two ready printers. Waiting orders are a problem when the agent is
  // stopped but only call for attention while it runs. A lost stream turns from attention into a
  // problem between 5 and 61 seconds, while signing in still counts as ready.
  for (const auto& c : std::vector<Case>{
           {"stopped", stopped, TrayLevel::stopped, "Tekura Printer: detenido"},
           {"stopped while orders wait", stopped_waiting, TrayLevel::problem, "Tekura Printer: detenido con 2 pedidos en espera"},
           {"sign-in refused", refused, TrayLevel::problem, "Tekura Printer: credenciales rechazadas"},
           {"all ready", running_with({ready, caja}), TrayLevel::ready, "Tekura Printer: imprimiendo, 2 impresoras listas"},
           {"one printer", running_with({ready}), TrayLevel::ready, "Tekura Printer: imprimiendo, 1 impresora lista"},
           {"paper out", running_with({ready, printer("Caja", PrinterHealth::paper_end)}), TrayLevel::problem,
            "Tekura Printer: Caja sin papel"},
           {"set aside", running_with({printer("Cocina", PrinterHealth::set_aside, "Cocina 2")}), TrayLevel::problem,
            "Tekura Printer: Cocina apartada"},
           {"unreachable", running_with({printer("Cocina", PrinterHealth::unreachable)}), TrayLevel::problem,
            "Tekura Printer: Cocina no responde"},
           {"an order failed", failed, TrayLevel::problem, "Tekura Printer: 1 pedido sin imprimir"},
           {"paper running low", running_with({printer("Cocina", PrinterHealth::near_end)}), TrayLevel::attention,
            "Tekura Printer: Cocina con poco papel"},
           {"an order waiting", waiting, TrayLevel::attention, "Tekura Printer: 1 pedido en espera"},
           {"stream down a moment", running_with({ready}, service(ServiceState::reconnecting, kNow - 5'000)),
            TrayLevel::attention, "Tekura Printer: reconectando con el servidor"},
           {"stream down over a minute", running_with({ready}, service(ServiceState::reconnecting, kNow - 61'000)),
            TrayLevel::problem, "Tekura Printer: sin conexión con el servidor"},
           {"signing in", running_with({ready}, service(ServiceState::signing_in)), TrayLevel::ready,
            "Tekura Printer: conectando con el servidor"},
       }) {
    TrayView view = tray_view(c.input);
    EXPECT_EQ(view.level, c.level) << c.what;
    EXPECT_EQ(view.tooltip, c.tooltip) << c.what;
  }
}

// One notice per printer and problem until it changes, each failed order once, and "all fine"
// once after trouble.
TEST(TrayView, NoticesGoOutOncePerProblemAndOnceWhenFineAgain) {
  // One memory serves the whole test, and each call to titles updates it, so steps cannot be
  // reordered or repeated without changing the later expectations.
  NoticeMemory memory;
  auto titles = [&](const TrayInput& in) {
    std::vector<std::string> out;
    for (const auto& n : memory.notices_for(in)) out.push_back(n.title);
    return out;
  };
  using V = std::vector<std::string>;
  const auto ready = printer("Cocina", PrinterHealth::ready);
  EXPECT_EQ(titles(running_with({ready})), V{});
  EXPECT_EQ(titles(running_with({printer("Cocina", PrinterHealth::paper_end)})), V{"Cocina sin papel"});
  EXPECT_EQ(titles(running_with({printer("Cocina", PrinterHealth::paper_end)})), V{});  // no repeat
  EXPECT_EQ(titles(running_with({printer("Cocina", PrinterHealth::cover_open)})), V{"Cocina: tapa abierta"});
  // The cover is still open here, so only the failed order is news; a second cover notice would
  // mean the printer's problem had been forgotten.
  TrayInput failed = running_with({printer("Cocina", PrinterHealth::cover_open)});
  failed.failed = {{"k1", "#301"}};
  EXPECT_EQ(titles(failed), V{"Pedido #301 no se imprimió"});
  // k1 stays in the list, as it would in a real snapshot, and must not be told again.
  failed.failed.push_back({"k2", "#302"});
  EXPECT_EQ(titles(failed), V{"Pedido #302 no se imprimió"});
  // Paper back, the orders retried: fine again, said once.
  EXPECT_EQ(titles(running_with({ready})), V{"Tekura Printer: todo en orden"});
  // Still fine, so nothing is said: the all-clear needs trouble before it.
  EXPECT_EQ(titles(running_with({ready})), V{});
  // Near end only warns in the icon; it is not a notice.
  EXPECT_EQ(titles(running_with({printer("Cocina", PrinterHealth::near_end)})), V{});
  TrayInput refused = running_with({ready}, service(ServiceState::refused));
  EXPECT_EQ(titles(refused), V{"Tekura Printer: credenciales rechazadas"});
  EXPECT_EQ(titles(refused), V{});
  // The refusal is over but a printer is now set aside, so the single notice is about the printer
  // and no all-clear goes out. Its body names the backup printer, which tells the user where the
  // orders come out meanwhile.
  auto notices = memory.notices_for(running_with({printer("Cocina", PrinterHealth::set_aside, "Cocina 2")}));
  // Stops the test here if the list is empty, since the next line reads its first element.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, "Sus pedidos van a Cocina 2 hasta que vuelva a estar lista.");
}

}  // namespace
}  // namespace tekura
