/*
 * Pins down how a print job finds its printer. job_traits reduces a job to a role, a type and its
 * drawer and cash desk marks; choose_printer and choose_backup then apply those traits to a
 * candidate list whose order matters. Both answer with a pointer, null when nothing fits, and the
 * printers already tried are passed as pointers into the same list, so the list has to outlive
 * them. Further tests cover what comes before and after that choice: which mappings become
 * candidates, which jobs an agent accepts from the stream, which printer states hold a ticket back
 * and what is said when a drawer opens.
 */
#include "runtime/routing.hpp"
#include "runtime/agent_run.hpp"
#include "printing/discovery.hpp"

#include <gtest/gtest.h>

namespace tekura {
namespace {

// The values are positional and follow the field order of PrinterMapping. Mappings come out
// enabled; tests that need a disabled one clear is_enabled afterwards.
PrinterMapping printer(std::string name, std::string role, std::string target = "127.0.0.1:9100") {
  return PrinterMapping{name + "-id", name, role, target, "80mm", false, true};
}

// An argument left empty stands for a field the backend did not send, which is different from an
// empty text.
PrintJob job(std::optional<std::string> role, std::optional<std::string> type = {}, std::optional<std::string> area = {},
             std::optional<std::string> number = {}) {
  PrintJob j;
  j.id = "1";
  j.target_role = std::move(role);
  j.job_type = std::move(type);
  j.area_name = std::move(area);
  j.numero_pedido = std::move(number);
  return j;
}

std::string chosen(const PrintJob& j, const std::vector<PrinterMapping>& candidates) {
  const PrinterMapping* p = choose_printer(job_traits(j), candidates);
  return p ? p->name : "<none>";
}

TEST(ChoosePrinter, RoutesByRouteAndPassInOrder) {
  // Caja stands first on purpose for these cases: simply taking the first printer would give the
  // wrong answer for the kitchen and bar jobs.
  const std::vector<PrinterMapping> shop = {printer("Caja", "caja"), printer("Cocina", "cocina"), printer("Barra", "bar")};
  struct Case {
    const char* what;
    PrintJob job;
    std::vector<PrinterMapping> candidates;
    std::string expected;
  };
  // Where two printers could serve, the case shows what decides. For asadero, both "Todas" and
  // "general" are generic roles, but "Caja principal" is passed over for its cash name and "Otra"
  // gets the job.
  for (const auto& [what, j, candidates, expected] : std::vector<Case>{
           {"role bar: production pass 2", job("bar"), shop, "Barra"},
           {"unknown role falls to the kitchen (pass 3)", job("asadero"), shop, "Cocina"},
           {"invoice: cash desk pass 1", job(std::nullopt, "factura"), shop, "Caja"},
           {"drawer by label", job(std::nullopt, std::nullopt, std::nullopt, "CAJON-5"), shop, "Caja"},
           {"area without role: production pass 1", job(std::nullopt, std::nullopt, "Cocina"), shop, "Cocina"},
           {"role matched trimmed and lowered", job("  BAR "), shop, "Barra"},
           {"name containing the role", job("postres"), {printer("Caja", "caja"), printer("Postres frio", "x")}, "Postres frio"},
           {"generic printer with a cash name is not a production fallback",
            job("asadero"), {printer("Caja principal", "Todas"), printer("Otra", "general")}, "Otra"},
           {"single printer takes any production job", job("asadero"), {printer("Unica", "x")}, "Unica"},
           {"single kitchen printer never takes a cash job", job("caja"), {printer("Cocina", "cocina")}, "<none>"},
           {"single asadero printer never takes a cash job", job("factura"), {printer("Parrilla", "asadero")}, "<none>"},
           {"single plain printer takes a cash job", job("factura"), {printer("Unica", "x")}, "Unica"},
           {"cash mark in the target", job("caja"), {printer("A", "x", "pos-58"), printer("B", "y")}, "A"},
           {"generic role without kitchen marks takes cash jobs", job("caja"), {printer("Cocina", "cocina"), printer("Sala", "general")}, "Sala"},
           {"nothing fits", job("caja"), {printer("Cocina", "cocina"), printer("Bar", "bar")}, "<none>"},
       }) {
    EXPECT_EQ(chosen(j, candidates), expected) << what;
  }
}

// Which printer takes a ticket that its printers so far could not print: the next one the same
// routing pass accepts, in list order, each at most once; never a looser rule, never for a drawer.
TEST(ChooseBackup, TheNextPrinterOfTheSameRuleInListOrder) {
  // Printers of one role are kept apart in the list. After Cocina 1 the backup is Cocina 2, three
  // places further on, and not the Caja that follows directly.
  const std::vector<PrinterMapping> shop = {printer("Cocina 1", "cocina"), printer("Caja", "caja"),
                                            printer("Barra", "bar"),       printer("Cocina 2", "cocina"),
                                            printer("Sala", "general"),    printer("Caja 2", "caja")};
  // Tried printers are pointers into the very list routing chose from.
  auto named = [](const std::vector<PrinterMapping>& candidates, const std::vector<const char*>& names) {
    // Each name must exist in candidates, since the search result is dereferenced without a check
    // for the end of the list.
    std::vector<const PrinterMapping*> tried;
    for (const char* n : names)
      tried.push_back(&*std::find_if(candidates.begin(), candidates.end(), [&](const PrinterMapping& p) { return p.name == n; }));
    return tried;
  };
  struct Case {
    const char* what;
    PrintJob job;
    std::vector<PrinterMapping> candidates;
    std::vector<const char*> tried;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {"second kitchen printer backs the first", job("cocina"), shop, {"Cocina 1"}, "Cocina 2"},
           {"each printer once: no third kitchen printer", job("cocina"), shop, {"Cocina 1", "Cocina 2"}, "<none>"},
           {"a backup that failed first hands back to nobody", job("cocina"), shop, {"Cocina 2", "Cocina 1"}, "<none>"},
           {"invoice to the second cash desk", job(std::nullopt, "factura"), shop, {"Caja"}, "Caja 2"},
           {"a drawer never moves", job("cajon"), shop, {"Caja"}, "<none>"},
           {"no other bar printer: a general one is not a backup", job("bar"), shop, {"Barra"}, "<none>"},
           {"an unknown role falls to the kitchen rule, and so does its backup", job("asadero"), shop, {"Cocina 1"},
            "Cocina 2"},
       }) {
    // Built from c.candidates and not from shop: each case holds its own copy of the list, and
    // pointers into shop would match none of the printers that choose_backup sees.
    std::vector<const PrinterMapping*> tried = named(c.candidates, c.tried);
    const PrinterMapping* backup = choose_backup(job_traits(c.job), c.candidates, tried);
    EXPECT_EQ(backup ? backup->name : "<none>", c.expected) << c.what;
  }
  // A disabled printer is not a candidate at all.
  Config config;
  config.printers = {printer("Cocina 1", "cocina"), printer("Cocina 2", "cocina"), printer("Cocina 3", "cocina")};
  config.printers[1].is_enabled = false;
  // Kept in a variable because the tried pointer and the returned backup both point into this
  // list.
  auto candidates = run_candidates(config);
  // With Cocina 1 tried and Cocina 2 disabled, the next kitchen printer left is Cocina 3.
  const PrinterMapping* backup = choose_backup(job_traits(job("cocina")), candidates, {&candidates[0]});
  EXPECT_EQ(backup ? backup->name : "<none>", "Cocina 3");
}

// Which status problems send a ticket to a backup: anything that keeps paper from coming out.
TEST(StatusBlocksPrinting, OnlyALowRollOrFeedingLetsTheTicketThrough) {
  // A status may join several problems with commas, and one blocking part is enough. "Alimentando
  // papel, Papel por acabarse" lets the ticket through, while "Papel por acabarse, Sin papel"
  // blocks it although its first part alone would not.
  const struct {
    const char* problem;
    bool blocks;
  } cases[] = {
      {"Sin papel", true},
      {"Tapa abierta", true},
      {"Fuera de línea", true},
      {"Error de cortador", true},
      {"Error en la impresora", true},
      {"Fuera de línea / Desconectada", true},
      {"Pausada en Windows", true},
      {"Atasco de papel", true},
      {"No responde en 127.0.0.1:9100: Connection refused", true},
      {"Papel por acabarse", false},
      {"Alimentando papel", false},
      {"Alimentando papel, Papel por acabarse", false},
      {"Papel por acabarse, Sin papel", true},
  };
  for (const auto& c : cases) EXPECT_EQ(status_blocks_printing(c.problem), c.blocks) << c.problem;
}

TEST(JobTraits, DrawerAndCashDeskDetection) {
  // A drawer job counts as a cash desk job as well, so it carries both marks.
  auto t = job_traits(job("Cajon"));
  EXPECT_TRUE(t.drawer);
  EXPECT_TRUE(t.cash_desk_route);
  // A job without role or type gets these defaults, and later steps work with them as if they had
  // been sent.
  EXPECT_EQ(job_traits(job(std::nullopt)).role, "principal");
  EXPECT_EQ(job_traits(job(std::nullopt)).type, "comanda");
  auto invoice = job_traits(job(std::nullopt, std::nullopt, std::nullopt, "factura-9"));
  EXPECT_FALSE(invoice.drawer);
  EXPECT_TRUE(invoice.cash_desk_route);  // upper label contains FACTURA
  EXPECT_TRUE(job_traits(job(std::nullopt, "DRAWER")).drawer);
}

TEST(AgentRoles, EmptyMeansEveryRole) {
  // Roles are trimmed, repeats are dropped and the first appearance sets the order. " caja " and
  // "caja" become one entry, while Cocina keeps its capital.
  EXPECT_EQ(agent_roles_for({printer("A", " caja "), printer("B", "Cocina"), printer("C", "caja")}),
            (std::vector<std::string>{"caja", "Cocina"}));
  // One generic printer empties the whole list, even beside a printer with a role of its own, and
  // a blank role counts as generic. An empty list then accepts all roles.
  for (const char* generic : {"Todas", "ALL", "general", "  "})
    EXPECT_TRUE(agent_roles_for({printer("A", "caja"), printer("B", generic)}).empty()) << generic;
  // The default role "principal" is an ordinary name here and does not open the list to
  // everything.
  EXPECT_EQ(agent_roles_for({printer("A", "principal")}), std::vector<std::string>{"principal"});
}

TEST(AgentRoles, StreamJobsAreTakenOnlyWhenARoleNamesThem) {
  std::vector<std::string> roles = {"cocina"};
  // Upper and lower case make no difference when a job is compared with the agent's roles.
  EXPECT_TRUE(job_meant_for_agent(job("COCINA"), roles));
  EXPECT_FALSE(job_meant_for_agent(job("bar"), roles));
  EXPECT_TRUE(job_meant_for_agent(job("bar", std::nullopt, "Cocina"), roles));  // by area
  EXPECT_TRUE(job_meant_for_agent(job("bar", "cocina"), roles));                 // by type
  EXPECT_FALSE(job_meant_for_agent(job("cajon"), roles));                        // drawer needs a cash role
  EXPECT_TRUE(job_meant_for_agent(job("cajon"), {" Caja "}));
  // The job names no role, so the default "principal" is what matches.
  EXPECT_TRUE(job_meant_for_agent(job(std::nullopt), {"principal"}));
  EXPECT_TRUE(job_meant_for_agent(job("bar"), {}));
  EXPECT_TRUE(job_meant_for_agent(job("bar"), {"todos"}));
}

TEST(RunCandidates, EnabledMappingsOrALegacyOne) {
  Config c;
  c.printers = {printer("A", "caja"), printer("B", "bar")};
  c.printers[0].is_enabled = false;
  // Gives the legacy fallback a printer name to use, so the empty result further down shows that
  // configured mappings rule it out even when all are disabled.
  c.printer_name = "P";
  // ASSERT, because the next line reads element 0.
  ASSERT_EQ(run_candidates(c).size(), 1u);
  EXPECT_EQ(run_candidates(c)[0].name, "B");
  c.printers[1].is_enabled = false;
  EXPECT_TRUE(run_candidates(c).empty());  // all disabled: no legacy fallback

  Config legacy;
  // With no mappings at all, a single legacy candidate is made even from a blank printer name, and
  // it takes its role from agent_roles.
  legacy.printer_name = "  ";
  legacy.agent_roles = {"cocina"};
  auto one = run_candidates(legacy);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, "legacy-default");
  EXPECT_EQ(one[0].role, "cocina");
  EXPECT_EQ(agent_roles_for(one), std::vector<std::string>{"cocina"});
}

TEST(DrawerTexts, CashPaymentsNameTheRestOfTheLabel) {
  // The payment words are taken off the label and the rest follows the number sign: "Cobro en
  // efectivo Mesa 4" leaves "Mesa 4".
  PrintJob cash = job(std::nullopt, "cajon", std::nullopt, "Cobro en efectivo Mesa 4");
  auto texts = drawer_texts(cash, order_label(cash), "Caja");
  EXPECT_EQ(texts.announce, "Cobro en efectivo: abriendo caja # Mesa 4");
  EXPECT_EQ(texts.success, "Cobro en efectivo: caja abierta exitosamente en [Caja] # Mesa 4");

  // Here the area marks the payment as cash. Without an order number nothing is left to name, so
  // the text ends in N/A with no number sign.
  PrintJob bare = job(std::nullopt, "cajon", "Efectivo", std::nullopt);
  texts = drawer_texts(bare, order_label(bare), "Caja");
  EXPECT_EQ(texts.announce, "Cobro en efectivo: abriendo caja N/A");
  // No cash wording anywhere gives the plain drawer text. The number appears in the announcement
  // but not in the success line.
  PrintJob plain = job(std::nullopt, "cajon", std::nullopt, "7");
  texts = drawer_texts(plain, order_label(plain), "Caja");
  EXPECT_EQ(texts.announce, "Abriendo cajón monedero #7");
  EXPECT_EQ(texts.success, "Cajón monedero abierto exitosamente en [Caja]");
}

}  // namespace
}  // namespace tekura
