// The agent's own runtime end to end on loopback: the fake backend in place of the business
// backend, virtual printers in place of thermal printers.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "common/base64.hpp"
#include "config/config.hpp"
#include "config/credentials.hpp"
#include "core/print_journal.hpp"
#include "printing/transport.hpp"
#include "runtime/print_desk.hpp"
#include "runtime/reprint.hpp"
#include "runtime/runtime.hpp"
#include "support/event_log.hpp"
#include "support/fake_backend.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_folder.hpp"
#include "virtual_printer.hpp"

namespace tekura {
namespace {

using testing::EventLog;
using testing::printed;
using testing::wait_for_printed;

using namespace std::chrono_literals;

json job(const std::string& id, const std::string& ticket, const std::string& role = "cocina", const std::string& number = "12") {
  return json{{"impresion_id", id}, {"numero_pedido", number}, {"ticket_formateado", ticket}, {"target_role", role}};
}

class AgentRunTest : public ::testing::Test {
 protected:
  AgentRunTest() {
    storage = Storage{Paths::in_folder(folder.path()), std::make_shared<testing::MemorySecretStore>()};
    printer = *tools::VirtualPrinter::start({.folder = folder.path() / "tickets"});
    backend.accept_login("cocina@shop.test", "s3creta", "emp-1");
    Config config = read_config(storage);
    config.backend_url = backend.api_base();
    config.email = "cocina@shop.test";
    config.printers = {PrinterMapping{"k", "Cocina", "cocina", printer->address()}};
    EXPECT_TRUE(write_config(storage, config));
    EXPECT_TRUE(store_password(storage, "s3creta"));
    events = std::make_unique<EventLog>(channels->take_events_rx());
  }
  ~AgentRunTest() override {
    runtime.reset();
    if (desk) desk->close();
    events.reset();
  }

  void start(RuntimeTimings timings = fast_timings(), std::chrono::milliseconds total_timeout = 5s) {
    make_runtime(timings, total_timeout);
    runtime->handle(AgentCommand::Start);
  }
  void make_runtime(RuntimeTimings timings = fast_timings(), std::chrono::milliseconds total_timeout = 5s,
                    std::function<void(UpdateInfo)> start_update_download = {}) {
    ClientOptions options;
    options.total_timeout = total_timeout;
    desk = std::make_shared<PrintDesk>(channels, desk_timings(timings));
    reprints = std::make_shared<ReprintDesk>(state, channels, storage, desk);
    runtime = std::make_unique<AgentRuntime>(
        state, channels, RuntimeServices{storage, timings, options, {}, std::move(start_update_download), desk});
  }
  size_t count_status(AgentStatus status) {
    auto all = events->statuses();
    return static_cast<size_t>(std::count(all.begin(), all.end(), status));
  }
  bool wait_for_request(const std::string& line, std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (requests_matching(line) == 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  static RuntimeTimings fast_timings() {
    RuntimeTimings t;
    t.refetch_tick = 300ms;
    t.stream_event_bound = 2s;
    t.heartbeat_period = 60s;
    t.reconnect_second = 10ms;
    return t;
  }
  size_t requests_matching(const std::string& line) {
    auto lines = backend.request_lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  testing::TempFolder folder;
  testing::FakeBackend backend;
  Storage storage;
  std::unique_ptr<tools::VirtualPrinter> printer;
  std::shared_ptr<SharedState> state = std::make_shared<SharedState>();
  std::shared_ptr<Channels> channels = std::make_shared<Channels>();
  std::unique_ptr<EventLog> events;
  std::shared_ptr<PrintDesk> desk;
  std::shared_ptr<ReprintDesk> reprints;
  std::unique_ptr<AgentRuntime> runtime;
};

TEST_F(AgentRunTest, AStreamedJobPrintsOnceAndIsReportedWithItsPrinter) {
  start();
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  EXPECT_TRUE(events->wait_for_line("Success Servicio activo en tiempo real — Modo Zero-Polling"));

  backend.push_event("print_job", job("imp-1", base64_encode("Hello")).dump());
  ASSERT_TRUE(wait_for_printed(*printer, 1));
  auto finish = finishing_sequence(false);
  EXPECT_EQ(printed(*printer)[0], "Hello" + std::string(finish.begin(), finish.end()));
  EXPECT_TRUE(events->wait_for_line("Success Pedido #12 impreso en Cocina"));
  EXPECT_TRUE(events->wait_for_line("Info Pedido recibido #12"));

  // The same job again, by the stream and by a claim: nothing more is printed.
  backend.push_event("print_job", job("imp-1", base64_encode("Hello")).dump());
  backend.enqueue_job(job("imp-1", base64_encode("Hello")));
  std::this_thread::sleep_for(800ms);  // two refetch ticks
  EXPECT_EQ(printed(*printer).size(), 1u);
  EXPECT_EQ(state->printed.load(), 1u);

  auto until = std::chrono::steady_clock::now() + 5s;
  json success;
  while (success.is_null() && std::chrono::steady_clock::now() < until) {
    for (const auto& r : backend.requests())
      if (r["path"].get<std::string>().find("imp-1/success") != std::string::npos) success = r;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(success.is_null());
  EXPECT_NE(success["body"].get<std::string>().find(printer->address()), std::string::npos) << success.dump();
}

// What an earlier process left in the journal decides what this one does with a job delivered again.
TEST_F(AgentRunTest, TheJournalKeepsPrintedJobsFromPrintingAgainAfterARestart) {
  auto path = folder.path() / "tekura_journal.log";
  {
    auto earlier = *PrintJournal::open(path);
    for (const char* key : {"printed", "acked", "cut"}) {
      ASSERT_TRUE(earlier->arrived(key, key, JobSource::stream));
      ASSERT_TRUE(earlier->printing(key, "Cocina"));
    }
    ASSERT_TRUE(earlier->printed("printed", "Cocina"));
    ASSERT_TRUE(earlier->printed("acked", "Cocina"));
    ASSERT_TRUE(earlier->acknowledged("acked"));
  }
  state->journal = *PrintJournal::open(path);
  backend.enqueue_job(job("printed", base64_encode("printed"), "cocina", "1"));
  backend.enqueue_job(job("acked", base64_encode("acked"), "cocina", "2"));
  backend.enqueue_job(job("cut", base64_encode("cut"), "cocina", "3"));
  backend.enqueue_job(job("new", base64_encode("new"), "cocina", "4"));
  start();
  ASSERT_TRUE(wait_for_printed(*printer, 2));
  for (const char* key : {"printed", "acked", "cut", "new"})
    EXPECT_TRUE(wait_for_request("POST /api/orders/impresion/" + std::string(key) + "/success")) << key;
  std::this_thread::sleep_for(300ms);  // a wrong reprint would show now
  auto tickets = printed(*printer);
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_TRUE(tickets[0].starts_with("cut"));
  EXPECT_TRUE(tickets[1].starts_with("new"));
  EXPECT_TRUE(events->wait_for_line("Warning Pedido #3 reimpreso tras un reinicio (posible duplicado)"));
  EXPECT_TRUE(events->wait_for_line("Info Pedido #1 ya impreso en Cocina: no se reimprime, se confirma de nuevo a la cola"));
  EXPECT_EQ(state->printed.load(), 2u);

  auto until = std::chrono::steady_clock::now() + 5s;
  while (state->journal->find("new")->phase != JobPhase::acknowledged && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  for (const char* key : {"printed", "acked", "cut", "new"})
    EXPECT_EQ(state->journal->find(key)->phase, JobPhase::acknowledged) << key;
  EXPECT_EQ(state->journal->find("new")->source, JobSource::claim);
}

// Jobs that arrive together go out one by one, each marked "printing" only when its own bytes
// leave: a crash while the first is on the wire leaves the others as never printed, not as
// possible duplicates. Each job's lines come before the next job's.
TEST_F(AgentRunTest, OnlyTheTicketOnTheWireIsMarkedPrinting) {
  auto jammed = *tools::VirtualPrinter::start({.folder = folder.path() / "jammed", .mode = tools::PrinterMode::stall});
  Config config = read_config(storage);
  config.printers[0].printer_name = jammed->address();
  ASSERT_TRUE(write_config(storage, config));
  state->journal = *PrintJournal::open(folder.path() / "tekura_journal.log");
  backend.enqueue_job(json::array({job("w-1", base64_encode(std::string(1u << 20, 'x')), "cocina", "1"),
                                   job("w-2", base64_encode("dos"), "cocina", "2"),
                                   job("w-3", base64_encode("tres"), "cocina", "3")}));
  RuntimeTimings timings = fast_timings();
  timings.print_limits.send = 1500ms;
  start(timings);
  auto until = std::chrono::steady_clock::now() + 10s;
  auto phase = [&](const char* key) { return state->journal->find(key).value_or(JournalEntry{}).phase; };
  while (phase("w-1") != JobPhase::printing && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(phase("w-1"), JobPhase::printing);
  EXPECT_EQ(phase("w-2"), JobPhase::arrived);
  EXPECT_EQ(phase("w-3"), JobPhase::arrived);
  auto lines = events->lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Info Imprimiendo #"); }), 1)
      << ::testing::PrintToString(lines);

  ASSERT_TRUE(events->wait_for_line("Info Imprimiendo #3 -> [Cocina] (" + jammed->address() + ")…"));
  lines = events->lines();
  std::vector<std::string> order;
  for (const auto& l : lines)
    if (l.starts_with("Info Imprimiendo #") || l.starts_with("Error Error al imprimir pedido #")) order.push_back(l.substr(0, 30));
  EXPECT_EQ(order, (std::vector<std::string>{"Info Imprimiendo #1 -> [Cocina", "Error Error al imprimir pedido",
                                             "Info Imprimiendo #2 -> [Cocina", "Info Imprimiendo #3 -> [Cocina"}));
}

// A kitchen printer that stopped reading holds up only its own tickets: the cash desk's invoice,
// sent right after the kitchen ticket, prints while that ticket still waits out its send limit.
TEST_F(AgentRunTest, AJammedPrinterNeverHoldsUpAnother) {
  auto jammed = *tools::VirtualPrinter::start({.folder = folder.path() / "jammed", .mode = tools::PrinterMode::stall});
  Config config = read_config(storage);
  config.printers = {PrinterMapping{"k", "Cocina", "cocina", jammed->address()},
                     PrinterMapping{"c", "Caja", "caja", printer->address()}};
  ASSERT_TRUE(write_config(storage, config));
  backend.enqueue_job(json::array({job("k-1", base64_encode(std::string(1u << 20, 'x')), "cocina", "1"),
                                   job("k-2", base64_encode(std::string(1u << 20, 'y')), "cocina", "2"),
                                   job("c-1", base64_encode("factura"), "caja", "3")}));
  RuntimeTimings timings = fast_timings();
  timings.print_limits.send = 2s;
  start(timings);
  ASSERT_TRUE(wait_for_printed(*printer, 1));
  EXPECT_TRUE(printed(*printer)[0].starts_with("factura"));
  // The kitchen's tickets fail one after the other, in their order, after the invoice printed.
  ASSERT_TRUE(events->wait_for_line(
      "Error Error al imprimir pedido #2 en Cocina: no responde a tiempo (puede haber salido una parte del ticket)",
      20s))
      << ::testing::PrintToString(events->lines());
  std::vector<std::string> order;
  for (const auto& l : events->lines())
    if (l.starts_with("Success Pedido #") || l.starts_with("Error Error al imprimir pedido #") || l.starts_with("Info Imprimiendo #2"))
      order.push_back(l.substr(0, l.find(" en ")).substr(0, l.find(" -> ")));
  EXPECT_EQ(order, (std::vector<std::string>{"Success Pedido #3 impreso", "Error Error al imprimir pedido #1",
                                             "Info Imprimiendo #2", "Error Error al imprimir pedido #2"}))
      << ::testing::PrintToString(events->lines());
}

// When the printer routing picked cannot print, the next enabled printer of the role does; a drawer
// opening never moves, and when every printer of the role fails the last error is the one reported.
TEST_F(AgentRunTest, ASecondPrinterOfTheRoleBacksUpTheFirst) {
  auto down = *tools::VirtualPrinter::start({.folder = folder.path() / "down", .mode = tools::PrinterMode::refuse});
  auto cash = *tools::VirtualPrinter::start({.folder = folder.path() / "caja"});
  auto idle = *tools::VirtualPrinter::start({.folder = folder.path() / "idle"});
  Config config = read_config(storage);
  config.printers = {PrinterMapping{"k1", "Cocina", "cocina", down->address()},
                     PrinterMapping{"k0", "Cocina apagada", "cocina", idle->address(), "80mm", false, false},
                     PrinterMapping{"k2", "Cocina 2", "cocina", printer->address()},
                     PrinterMapping{"c1", "Caja", "caja", down->address()},
                     PrinterMapping{"c2", "Caja 2", "caja", cash->address()},
                     PrinterMapping{"b1", "Barra", "bar", down->address()},
                     PrinterMapping{"b2", "Barra 2", "bar", "127.0.0.1:1"}};
  ASSERT_TRUE(write_config(storage, config));
  state->journal = *PrintJournal::open(folder.path() / "tekura_journal.log");
  backend.enqueue_job(json::array({job("k-1", base64_encode("uno"), "cocina", "1"),
                                   job("d-1", base64_encode(std::string("\x1b\x70\x00\x19\xfa", 5)), "cajon", "Cobro Mesa 4"),
                                   job("b-1", base64_encode("barra"), "bar", "3")}));
  start();
  ASSERT_TRUE(wait_for_printed(*printer, 1));
  EXPECT_TRUE(printed(*printer)[0].starts_with("uno"));
  EXPECT_TRUE(events->wait_for_line("Success Pedido #1 impreso en Cocina 2"));
  const std::string refused = "no responde (conexión rechazada)";
  EXPECT_EQ(events->count_line("Warning Pedido #1 desviado a Cocina 2: Cocina (" + refused + ")"), 1u)
      << ::testing::PrintToString(events->lines());
  EXPECT_TRUE(events->has_fact("printer Cocina set_aside Cocina 2")) << ::testing::PrintToString(events->facts());
  ASSERT_TRUE(wait_for_request("POST /api/orders/impresion/k-1/success"));
  // The bar printer shares the kitchen's address, set aside by now: the bar's ticket goes to its
  // backup first and tries it last, when nothing better is left.
  ASSERT_TRUE(events->wait_for_line("Warning Pedido #3 desviado a Barra: Barra 2 (" + refused + ")"))
      << ::testing::PrintToString(events->lines());
  ASSERT_TRUE(events->wait_for_line("Error Error al imprimir pedido #3 en Barra: " + refused))
      << ::testing::PrintToString(events->lines());
  EXPECT_TRUE(events->has_fact("job #3 failed Barra")) << ::testing::PrintToString(events->facts());

  auto until = std::chrono::steady_clock::now() + 10s;
  while (state->errors.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  runtime->handle(AgentCommand::Stop);
  runtime.reset();
  EXPECT_EQ(state->journal->find("k-1")->printer, "Cocina 2");
  EXPECT_EQ(state->errors.load(), 2u);
  EXPECT_TRUE(printed(*cash).empty());  // another printer would open another drawer
  EXPECT_TRUE(printed(*idle).empty());  // a disabled printer is nobody's backup
  std::map<std::string, std::string> bodies;
  for (const auto& r : backend.requests()) bodies[r["path"].get<std::string>()] = r["body"].get<std::string>();
  EXPECT_NE(bodies["/api/orders/impresion/k-1/success"].find(printer->address()), std::string::npos);
  EXPECT_TRUE(bodies.contains("/api/orders/impresion/d-1/failure"));
  EXPECT_NE(bodies["/api/orders/impresion/b-1/failure"].find("'" + down->address() + "': Connection refused"), std::string::npos);
}

// Staff ask for an order's ticket again: the same bytes go to the printer that printed it, with the
// finishing sequence, while the agent runs (through its lane) and after it stopped; the backend
// hears nothing and the counters stay. A printer that cannot print hands it to its role's backup.
TEST_F(AgentRunTest, AReprintSendsTheOrdersOwnTicketAgainAndTellsTheBackendNothing) {
  auto second = *tools::VirtualPrinter::start({.folder = folder.path() / "second"});
  Config config = read_config(storage);
  config.printers.push_back(PrinterMapping{"k2", "Cocina 2", "cocina", second->address()});
  config.printers.push_back(PrinterMapping{"d1", "Caja", "caja", second->address()});
  ASSERT_TRUE(write_config(storage, config));
  state->journal = *PrintJournal::open(folder.path() / "tekura_journal.log");
  const std::string ticket = std::string("\x1b@\x1b" "E\x01Mesa 4\x1b" "E\x00\n2x Caf\x82\n", 23);
  const std::string drawer = std::string("\x1b\x70\x00\x19\xfa", 5);
  start();
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  backend.push_event("print_job", job("imp-1", base64_encode(ticket)).dump());
  backend.push_event("print_job", job("d-1", base64_encode(drawer), "cajon", "Cobro Mesa 4").dump());
  ASSERT_TRUE(wait_for_printed(*printer, 1));
  ASSERT_TRUE(wait_for_request("POST /api/orders/impresion/imp-1/success"));
  ASSERT_TRUE(wait_for_request("POST /api/orders/impresion/d-1/success"));
  auto finish = finishing_sequence(false);
  const std::string on_paper = ticket + std::string(finish.begin(), finish.end());
  const size_t requests_before = backend.request_lines().size();

  EXPECT_EQ(reprints->request("imp-1"), ReprintDesk::Asked::sent);
  ASSERT_TRUE(wait_for_printed(*printer, 2));
  EXPECT_EQ(printed(*printer)[1], on_paper);
  EXPECT_TRUE(events->wait_for_line("Success Pedido #12 re-impreso en Cocina"));
  // A drawer opening is never kept: printing it again would open the drawer again.
  EXPECT_EQ(reprints->request("d-1"), ReprintDesk::Asked::gone);
  EXPECT_EQ(reprints->request("never-printed"), ReprintDesk::Asked::gone);

  runtime->handle(AgentCommand::Stop);
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Disconnected));
  printer->set_state(tools::PrinterState::paper_out);
  EXPECT_EQ(reprints->request("imp-1"), ReprintDesk::Asked::sent);
  ASSERT_TRUE(wait_for_printed(*second, 2));  // the drawer opening, then the re-print
  EXPECT_EQ(printed(*second)[1], on_paper);
  EXPECT_TRUE(events->wait_for_line("Warning Pedido #12 desviado a Cocina 2: Cocina (Sin papel)"));
  EXPECT_TRUE(events->wait_for_line("Success Pedido #12 re-impreso en Cocina 2"));

  EXPECT_EQ(state->printed.load(), 2u);
  EXPECT_EQ(state->errors.load(), 0u);
  std::this_thread::sleep_for(200ms);  // a report would have gone out by now
  EXPECT_EQ(backend.request_lines().size(), requests_before) << ::testing::PrintToString(backend.request_lines());
  auto entry = state->journal->find("imp-1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->reprints, 2);
  EXPECT_EQ(entry->reprint_printer, "Cocina 2");
  EXPECT_EQ(delivery_verdict(entry), DeliveryVerdict::report_again);
}

// Staff try again an order that failed, once its printer is back: it prints from its kept ticket,
// the journal takes it as printed (a later delivery only confirms it), and the pages see it turn
// green. An order waiting for paper goes at once to the printer staff choose.
TEST_F(AgentRunTest, StaffRetryAFailedOrderAndMoveAWaitingOne) {
  auto other = *tools::VirtualPrinter::start({.folder = folder.path() / "other"});
  Config config = read_config(storage);
  const std::string kitchen = printer->address();
  config.printers[0].printer_name = "127.0.0.1:1";  // nothing listens there yet
  config.printers.push_back(PrinterMapping{"b1", "Barra", "bar", other->address()});
  ASSERT_TRUE(write_config(storage, config));
  state->journal = *PrintJournal::open(folder.path() / "tekura_journal.log");
  start();
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  backend.push_event("print_job", job("imp-9", base64_encode("uno")).dump());
  ASSERT_TRUE(events->wait_for_line("Error Error al imprimir pedido #12 en Cocina: no responde (conexión rechazada)"))
      << ::testing::PrintToString(events->lines());
  EXPECT_TRUE(events->has_fact("job #12 failed Cocina"));
  EXPECT_EQ(reprints->retry("imp-9", "Nadie"), ReprintDesk::Retried::no_printer);
  EXPECT_EQ(reprints->retry("never-seen", ""), ReprintDesk::Retried::gone);

  config.printers[0].printer_name = kitchen;  // plugged in again
  ASSERT_TRUE(write_config(storage, config));
  EXPECT_EQ(reprints->retry("imp-9", ""), ReprintDesk::Retried::sent);
  ASSERT_TRUE(wait_for_printed(*printer, 1));
  EXPECT_TRUE(printed(*printer)[0].starts_with("uno"));
  ASSERT_TRUE(events->wait_for_line("Success Pedido #12 impreso en Cocina"));
  EXPECT_TRUE(events->has_fact("job #12 printed Cocina"));
  EXPECT_EQ(delivery_verdict(state->journal->find("imp-9")), DeliveryVerdict::report_again);
  // A printed order is re-printed, not tried again.
  EXPECT_EQ(reprints->retry("imp-9", ""), ReprintDesk::Retried::gone);

  // A new run takes the printer's new address.
  runtime->handle(AgentCommand::Stop);
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Disconnected));
  events->clear();
  printer->set_state(tools::PrinterState::paper_out);
  runtime->handle(AgentCommand::Start);
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  backend.push_event("print_job", job("imp-10", base64_encode("dos"), "cocina", "13").dump());
  ASSERT_TRUE(events->wait_for_line("Warning Pedido #13 en espera: Cocina sin papel"));
  EXPECT_EQ(reprints->retry("imp-10", "Barra"), ReprintDesk::Retried::sent);
  ASSERT_TRUE(wait_for_printed(*other, 1));
  EXPECT_TRUE(printed(*other)[0].starts_with("dos"));
  ASSERT_TRUE(events->wait_for_line("Success Pedido #13 impreso en Barra"));
  ASSERT_TRUE(wait_for_request("POST /api/orders/impresion/imp-10/success"));
  EXPECT_EQ(printed(*printer).size(), 1u);
}

// A re-print still on its way when the agent stops prints all the same: staff pressed the button
// and wait for the paper. Here it waits in the lane behind a ticket held up by a printer that does
// not answer its status requests.
TEST_F(AgentRunTest, AReprintOnItsWayWhenTheAgentStopsStillPrints) {
  state->journal = *PrintJournal::open(folder.path() / "tekura_journal.log");
  RuntimeTimings timings = fast_timings();
  timings.status_limits.answers = 1s;
  start(timings);
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  backend.push_event("print_job", job("imp-1", base64_encode("Mesa 4\n")).dump());
  ASSERT_TRUE(wait_for_printed(*printer, 1));
  ASSERT_TRUE(wait_for_request("POST /api/orders/impresion/imp-1/success"));

  printer->set_state(tools::PrinterState::silent);
  const size_t asked = printer->status_requests();
  backend.push_event("print_job", job("imp-2", base64_encode("Mesa 5\n"), "cocina", "13").dump());
  for (int i = 0; i < 200 && printer->status_requests() == asked; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(reprints->request("imp-1"), ReprintDesk::Asked::sent);
  std::this_thread::sleep_for(100ms);  // into the lane, behind imp-2
  runtime->handle(AgentCommand::Stop);

  ASSERT_TRUE(wait_for_printed(*printer, 3, 15s));
  auto finish = finishing_sequence(false);
  auto tickets = printed(*printer);
  EXPECT_EQ(std::count(tickets.begin(), tickets.end(), "Mesa 4\n" + std::string(finish.begin(), finish.end())), 2);
  EXPECT_TRUE(events->wait_for_line("Success Pedido #12 re-impreso en Cocina"));
}

// A status that keeps paper from coming out sends the ticket to the backup before any byte leaves,
// and the printer is set aside until a check finds it ready; a roll running low does not block.
TEST_F(AgentRunTest, APrinterWithoutPaperHandsItsTicketToTheBackup) {
  auto second = *tools::VirtualPrinter::start({.folder = folder.path() / "second"});
  Config config = read_config(storage);
  config.printers.push_back(PrinterMapping{"k2", "Cocina 2", "cocina", second->address()});
  ASSERT_TRUE(write_config(storage, config));
  printer->set_state(tools::PrinterState::paper_out);
  RuntimeTimings timings = fast_timings();
  timings.set_aside_check = 100ms;
  start(timings);
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  backend.push_event("print_job", job("p-1", base64_encode("uno"), "cocina", "1").dump());
  ASSERT_TRUE(wait_for_printed(*second, 1));
  EXPECT_TRUE(events->wait_for_line("Warning Pedido #1 desviado a Cocina 2: Cocina (Sin papel)"));
  EXPECT_TRUE(events->wait_for_line("Warning Cocina apartada: Sin papel. Sus pedidos van a Cocina 2 hasta que vuelva a estar lista."));
  EXPECT_TRUE(events->wait_for_line("Success Pedido #1 impreso en Cocina 2"));

  printer->set_state(tools::PrinterState::paper_near_end);
  ASSERT_TRUE(events->wait_for_line("Success Cocina lista de nuevo: vuelve a recibir sus pedidos"));
  backend.push_event("print_job", job("p-2", base64_encode("dos"), "cocina", "2").dump());
  ASSERT_TRUE(events->wait_for_line("Success Pedido #2 impreso en Cocina"));
  EXPECT_TRUE(events->wait_for_line("Warning Aviso de hardware en Cocina: Papel por acabarse"));
  EXPECT_EQ(printed(*second).size(), 1u);
  EXPECT_EQ(printed(*printer).size(), 1u);
}

// With no other printer of its role, an order for a printer out of paper waits, visibly, and prints
// by itself once the paper is back; the backend hears "printed" only then. A drawer opening does
// not wait.
TEST_F(AgentRunTest, AnOrderForAPrinterOutOfPaperWaitsUntilThePaperIsBack) {
  printer->set_state(tools::PrinterState::paper_out);
  RuntimeTimings timings = fast_timings();
  timings.set_aside_check = 100ms;
  start(timings);
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  EXPECT_TRUE(events->wait_for_line("Warning Alerta en Cocina: Sin papel"));

  backend.push_event("print_job", job("imp-3", base64_encode("Hola")).dump());
  ASSERT_TRUE(events->wait_for_line("Warning Pedido #12 en espera: Cocina sin papel"));
  // The pages see the printer and the order as they are, not only a log line.
  EXPECT_TRUE(events->has_fact("printer Cocina paper_end")) << ::testing::PrintToString(events->facts());
  EXPECT_TRUE(events->has_fact("job #12 waiting Cocina")) << ::testing::PrintToString(events->facts());
  std::this_thread::sleep_for(500ms);  // several checks find it still without paper
  EXPECT_TRUE(printed(*printer).empty());
  EXPECT_EQ(requests_matching("POST /api/orders/impresion/imp-3/success"), 0u);
  EXPECT_EQ(requests_matching("POST /api/orders/impresion/imp-3/failure"), 0u);

  printer->set_state(tools::PrinterState::ready);
  ASSERT_TRUE(events->wait_for_line("Success Pedido #12 impreso en Cocina"));
  ASSERT_TRUE(wait_for_request("POST /api/orders/impresion/imp-3/success"));
  EXPECT_EQ(printed(*printer).size(), 1u);
  EXPECT_EQ(events->count_line("Warning Pedido #12 en espera: Cocina sin papel"), 1u);
  auto facts = events->facts();
  auto waiting = std::find(facts.begin(), facts.end(), "job #12 waiting Cocina");
  ASSERT_NE(waiting, facts.end());
  EXPECT_NE(std::find(waiting, facts.end(), "printer Cocina ready"), facts.end()) << ::testing::PrintToString(facts);
  EXPECT_NE(std::find(waiting, facts.end(), "job #12 printed Cocina"), facts.end()) << ::testing::PrintToString(facts);
}

// A burst for a role whose first printer stopped reading (paper out on one that answers no status):
// the first ticket waits out the send limit once, the printer is set aside, and the rest go to the
// backup at once; none comes out whole on the first printer when it reads again. The time from the
// first push to the last ticket on the backup is printed (the goal is well under 12 s).
TEST_F(AgentRunTest, ABurstBehindAPrinterThatStoppedReadingGoesToTheBackupAtOnce) {
  auto stopped = *tools::VirtualPrinter::start({.folder = folder.path() / "stopped", .small_buffer = true});
  Config config = read_config(storage);
  config.printers = {PrinterMapping{"k1", "Cocina", "cocina", stopped->address()},
                     PrinterMapping{"k2", "Cocina 2", "cocina", printer->address()}};
  ASSERT_TRUE(write_config(storage, config));
  stopped->set_reading(false);
  RuntimeTimings timings = fast_timings();
  timings.print_limits = PrintLimits{};  // the program's own limits
  timings.status_limits = RuntimeTimings{}.status_limits;
  start(timings);
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  const auto first_push = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    backend.push_event("print_job",
                       job("b-" + std::to_string(i), base64_encode(std::string(64 * 1024, 'a' + i)), "cocina", std::to_string(i)).dump());
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(wait_for_printed(*printer, 5));
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_push).count();
  std::printf("five 64 KB tickets behind a printer that stopped reading: all on the backup %.1f s after the first push\n", took);
  stopped->set_reading(true);
  std::this_thread::sleep_for(1s);
  for (size_t n = 1; n <= stopped->tickets(); ++n) {
    auto part = stopped->ticket(n);
    EXPECT_LT(part.size(), 64u * 1024u + finishing_sequence(false).size()) << "a ticket moved to the backup came out whole";
  }
  EXPECT_EQ(printed(*printer).size(), 5u);
}

// An order waiting for paper when the agent stops is kept by the journal with its ticket: the next
// run prints it by itself, once, whether or not the backend hands it out again.
TEST_F(AgentRunTest, AnOrderWaitingWhenTheAgentStopsPrintsOnceInTheNextRun) {
  state->journal = *PrintJournal::open(folder.path() / "tekura_journal.log");
  printer->set_state(tools::PrinterState::paper_out);
  RuntimeTimings timings = fast_timings();
  timings.set_aside_check = 100ms;
  start(timings);
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  backend.push_event("print_job", job("imp-5", base64_encode("Mesa 5")).dump());
  ASSERT_TRUE(events->wait_for_line("Warning Pedido #12 en espera: Cocina sin papel"));
  runtime->handle(AgentCommand::Stop);
  runtime.reset();
  EXPECT_EQ(state->journal->find("imp-5")->phase, JobPhase::held);

  printer->set_state(tools::PrinterState::ready);
  backend.enqueue_job(job("imp-5", base64_encode("Mesa 5")));  // the backend hands it out again too
  start(timings);
  ASSERT_TRUE(events->wait_for_line("Info Pedido #12 retomado: esperaba una impresora cuando el agente se detuvo"));
  ASSERT_TRUE(events->wait_for_line("Success Pedido #12 impreso en Cocina"));
  ASSERT_TRUE(wait_for_request("POST /api/orders/impresion/imp-5/success"));
  std::this_thread::sleep_for(500ms);  // a second print would show now
  ASSERT_EQ(printed(*printer).size(), 1u);
  EXPECT_TRUE(printed(*printer)[0].starts_with("Mesa 5"));
  EXPECT_EQ(events->count_line("Success Pedido #12 impreso en Cocina"), 1u);
}

// A ticket waits no longer than its limit: then it is reported failed, with why.
TEST_F(AgentRunTest, AWaitingOrderIsReportedFailedAfterItsLimit) {
  printer->set_state(tools::PrinterState::cover_open);
  RuntimeTimings timings = fast_timings();
  timings.set_aside_check = 100ms;
  timings.hold_limit = 300ms;
  start(timings);
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  backend.push_event("print_job", job("imp-4", base64_encode("Hola")).dump());
  ASSERT_TRUE(events->wait_for_line("Warning Pedido #12 en espera: Cocina tapa abierta"));
  ASSERT_TRUE(events->wait_for_line("Error Error al imprimir pedido #12 en Cocina: Cocina no pudo imprimir en 1 segundo (Tapa abierta)"))
      << ::testing::PrintToString(events->lines());
  ASSERT_TRUE(wait_for_request("POST /api/orders/impresion/imp-4/failure"));
  EXPECT_TRUE(printed(*printer).empty());
}

TEST_F(AgentRunTest, QueuedJobsAreClaimedAndRoutedByRole) {
  auto bar = *tools::VirtualPrinter::start({.folder = folder.path() / "bar"});
  Config config = read_config(storage);
  config.printers.push_back(PrinterMapping{"b", "Barra", "bar", bar->address()});
  ASSERT_TRUE(write_config(storage, config));
  backend.enqueue_job(job("q-1", base64_encode("cocina"), "cocina", "1"));
  backend.enqueue_job(job("q-2", base64_encode("barra"), "bar", "2"));
  start();
  ASSERT_TRUE(wait_for_printed(*printer, 1));
  ASSERT_TRUE(wait_for_printed(*bar, 1));
  EXPECT_TRUE(printed(*printer)[0].starts_with("cocina"));
  EXPECT_TRUE(printed(*bar)[0].starts_with("barra"));
  EXPECT_TRUE(events->wait_for_line("Info 2 pedidos pendientes en cola"));
}

TEST_F(AgentRunTest, AFailedPrintIsReportedAndPrintedWhenItComesBack) {
  Config config = read_config(storage);
  config.printers[0].printer_name = "127.0.0.1:1";  // nothing listens there
  ASSERT_TRUE(write_config(storage, config));
  start();
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  backend.push_event("print_job", job("imp-9", base64_encode("x")).dump());
  ASSERT_TRUE(events->wait_for_line("Info Pedido recibido #12"));
  auto until = std::chrono::steady_clock::now() + 10s;
  while (state->errors.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(state->errors.load(), 1u);
  EXPECT_FALSE(state->seen_jobs.is_job_seen("imp-9"));  // forgotten, so it prints when it comes back
  // The report goes out on the report line, after the count: wait for it.
  bool failure_reported = false;
  while (!failure_reported && std::chrono::steady_clock::now() < until) {
    for (const auto& r : backend.requests())
      failure_reported |= r["path"].get<std::string>().find("imp-9/failure") != std::string::npos;
    if (!failure_reported) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(failure_reported);
}

TEST_F(AgentRunTest, AnExpiredSessionDuringRefetchSignsInOnceAndClaimsAgain) {
  start();
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  ASSERT_TRUE(events->wait_for_line("Success Sesión iniciada"));
  backend.clear_requests();
  backend.expire_tokens();
  ASSERT_TRUE(events->wait_for_line("Warning Sesión expirada detectada en refetch. Intentando re-login..."));
  ASSERT_TRUE(events->wait_for_line("Success Re-autenticación exitosa en refetch. Re-intentando fetch de pedidos..."));
  // The line comes before the claim it announces: a Stop right after it may beat the claim.
  ASSERT_TRUE(wait_for_request("POST /api/orders/impresion/claim"));
  runtime->handle(AgentCommand::Stop);
  runtime.reset();
  auto lines = backend.request_lines();
  auto login = std::find(lines.begin(), lines.end(), "POST /api/auth/login");
  ASSERT_NE(login, lines.end());
  // Exactly one sign-in right after the refused claim, then the claim again.
  EXPECT_EQ(*std::prev(login), "GET /api/orders/impresion/pendientes");
  EXPECT_EQ(*std::next(login), "POST /api/orders/impresion/claim");
}

TEST_F(AgentRunTest, StartRefusesWithoutCredentialsOrPrinters) {
  ASSERT_TRUE(store_password(storage, ""));
  start();
  ASSERT_TRUE(events->wait_for_line("Error Faltan credenciales"));
  EXPECT_TRUE(events->wait_for_status(AgentStatus::Disconnected));
  EXPECT_FALSE(state->running.load());
  EXPECT_TRUE(backend.request_lines().empty());

  ASSERT_TRUE(store_password(storage, "s3creta"));
  Config config = read_config(storage);
  config.printers[0].is_enabled = false;
  ASSERT_TRUE(write_config(storage, config));
  runtime->handle(AgentCommand::Start);
  EXPECT_TRUE(events->wait_for_line("Error No hay impresoras configuradas o activas"));
  EXPECT_TRUE(backend.request_lines().empty());
}

TEST_F(AgentRunTest, AClosedStreamReconnectsAndStopEndsTheRun) {
  start();
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  backend.close_streams();
  ASSERT_TRUE(events->wait_for_line("Warning Stream SSE finalizado por el servidor; reconectando…"));
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Reconnecting));
  ASSERT_TRUE(events->wait_for_line("Success Servicio activo en tiempo real — Modo Zero-Polling", 10s, 2));
  EXPECT_GE(requests_matching("POST /api/auth/login"), 2u);  // signed in again before reconnecting

  runtime->handle(AgentCommand::Stop);
  EXPECT_TRUE(events->wait_for_line("Info Agente detenido"));
  // Start again: counters reset, a fresh run signs in.
  state->printed = 7;
  runtime->handle(AgentCommand::Start);
  EXPECT_EQ(state->printed.load(), 0u);
  EXPECT_TRUE(events->wait_for_line("Success Servicio activo en tiempo real — Modo Zero-Polling", 10s, 3));
}

TEST_F(AgentRunTest, DrawerJobsPassUnchangedAndBadTicketsAreReported) {
  auto cash = *tools::VirtualPrinter::start({.folder = folder.path() / "caja"});
  Config config = read_config(storage);
  config.printers.push_back(PrinterMapping{"c", "Caja", "caja", cash->address(), "80mm", true, true});
  ASSERT_TRUE(write_config(storage, config));
  start();
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  std::string drawer_bytes("\x1b\x70\x00\x19\xfa", 5);
  json drawer = job("d-1", base64_encode(drawer_bytes), "cajon", "Cobro en efectivo Mesa 4");
  backend.enqueue_job(drawer);
  backend.enqueue_job(job("b-1", "SGVsbG8=\n", "cocina", "20"));    // a line break inside
  backend.enqueue_job(json{{"impresion_id", "n-1"}, {"numero_pedido", "21"}, {"target_role", "cocina"}});
  ASSERT_TRUE(events->wait_for_line("Error Pedido #21 sin datos de ticket"));
  ASSERT_TRUE(wait_for_printed(*cash, 1));
  EXPECT_EQ(printed(*cash)[0], drawer_bytes);  // nothing appended, not even the buzzer it has on
  EXPECT_TRUE(events->wait_for_line("Success Cobro en efectivo: caja abierta exitosamente en [Caja] # Mesa 4"));
  EXPECT_TRUE(printed(*printer).empty());
  auto lines = events->lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with("Error Pedido #20 con formato inválido: "); }),
            lines.end());
  // Bad Base64 leaves the counters alone; a missing ticket counts as an error (once its failure
  // report is out, which follows the log line).
  auto until = std::chrono::steady_clock::now() + 10s;
  while (state->errors.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(state->errors.load(), 1u);
  EXPECT_EQ(state->printed.load(), 1u);
  runtime->handle(AgentCommand::Stop);
  runtime.reset();
  std::map<std::string, std::string> failures;
  for (const auto& r : backend.requests()) {
    std::string path = r["path"];
    if (path.ends_with("/failure")) failures[path] = r["body"].get<std::string>();
  }
  EXPECT_NE(failures["/api/orders/impresion/b-1/failure"].find("Ticket inválido (base64)"), std::string::npos);
  EXPECT_NE(failures["/api/orders/impresion/n-1/failure"].find("Sin ticket formateado"), std::string::npos);
}

// One unreadable job in a claim costs only itself: the readable ones print, the unreadable one
// that names itself is reported failed with the reason, one that names nothing is said in the log.
TEST_F(AgentRunTest, AnUnreadableJobIsReportedAndTheOthersOfItsClaimPrint) {
  json bad = job("u-1", base64_encode("mal"), "cocina", "30");
  bad["numero_pedido"] = 30;
  json nameless = json{{"numero_pedido", "32"}, {"ticket_formateado", 5}};
  backend.enqueue_job(json::array({job("g-1", base64_encode("bueno"), "cocina", "29"), bad, nameless,
                                   job("g-2", base64_encode("otro"), "cocina", "31")}));
  start();
  ASSERT_TRUE(wait_for_printed(*printer, 2));
  EXPECT_TRUE(printed(*printer)[0].starts_with("bueno"));
  EXPECT_TRUE(printed(*printer)[1].starts_with("otro"));
  EXPECT_TRUE(events->wait_for_line("Error Pedido #30 ilegible: el campo numero_pedido no es texto"));
  EXPECT_TRUE(events->wait_for_line(
      "Error Pedido #32 ilegible y sin impresion_id ni id: el campo ticket_formateado no es texto. No se puede "
      "informar a la cola."));

  // The same from the stream: a job event with a key (and for this agent's roles) reports the job
  // failed; one whose role cannot be read may be another agent's, so it is left to the queue.
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  json streamed = job("u-2", base64_encode("mal"), "cocina", "33");
  streamed["ticket_formateado"] = json::array({"mal"});
  backend.push_event("print_job", streamed.dump());
  EXPECT_TRUE(events->wait_for_line("Error Pedido #33 ilegible: el campo ticket_formateado no es texto"));
  ASSERT_TRUE(wait_for_request("POST /api/orders/impresion/u-2/failure"));
  ASSERT_TRUE(wait_for_request("POST /api/orders/impresion/u-1/failure"));
  runtime->handle(AgentCommand::Stop);
  runtime.reset();
  for (const auto& r : backend.requests()) {
    if (r["path"] == "/api/orders/impresion/u-1/failure") {
      EXPECT_NE(r["body"].get<std::string>().find("Pedido ilegible: el campo numero_pedido no es texto"), std::string::npos);
    }
  }
  EXPECT_EQ(printed(*printer).size(), 2u);
  EXPECT_EQ(state->errors.load(), 2u);
}

// The client's total deadline is for answers, not for the event stream: a stream that keeps
// talking stays open past it; one whose answer never starts is given up after the silence limit.
TEST_F(AgentRunTest, AHealthyStreamOutlivesTheClientDeadline) {
  backend.set_heartbeat(100);
  start(fast_timings(), 700ms);
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(count_status(AgentStatus::Reconnecting), 0u) << ::testing::PrintToString(events->lines());
  EXPECT_EQ(requests_matching("GET /api/print-events/stream"), 1u);

  backend.script("GET", "/api/print-events/stream", {{.status = 200, .body = "", .delay_ms = 4000}});
  backend.close_streams();
  ASSERT_TRUE(events->wait_for_line("Warning Stream SSE finalizado por el servidor; reconectando…"));
  EXPECT_TRUE(events->wait_for_line("Warning Servidor no disponible; reintentando conexión…", 5s));
}

// Jobs the stream's reader hands on by itself are bytes received too: a stream that carries only
// jobs, more often than the silence limit, stays open.
TEST_F(AgentRunTest, AStreamCarryingOnlyJobsIsNotTakenForSilent) {
  auto timings = fast_timings();
  timings.refetch_tick = 5s;  // the run's own thread wakes only for the silence limit
  timings.stream_event_bound = 600ms;
  start(timings);
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  for (int i = 0; i < 10; ++i) {
    backend.push_event("print_job", job("imp-" + std::to_string(i), base64_encode("Hola")).dump());
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(wait_for_printed(*printer, 10));
  EXPECT_EQ(events->count_line("Warning Heartbeat timeout (45s sin respuesta) — reconectando socket SSE…"), 0u);
  EXPECT_EQ(requests_matching("GET /api/print-events/stream"), 1u);
}

TEST_F(AgentRunTest, ADownBackendGivesTheReconnectionWaits) {
  start();
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  // From now on the stream and the sign-in are refused: the run keeps retrying with longer waits.
  backend.script("GET", "/api/print-events/stream", {testing::ScriptedAnswer{.status = 503, .times = -1}});
  backend.script("POST", "/api/auth/login", {testing::ScriptedAnswer{.status = 503, .times = -1}});
  backend.close_streams();
  ASSERT_TRUE(events->wait_for_line("Warning Reconectando en 10s…", 10s, 2));
  std::vector<std::string> waits;
  for (const auto& line : events->lines())
    if (line.starts_with("Warning Reconectando en ")) waits.push_back(line.substr(24));
  waits.resize(5);
  EXPECT_EQ(waits, (std::vector<std::string>{"2s…", "4s…", "8s…", "10s…", "10s…"}));
  EXPECT_GE(events->count_line("Warning Servidor no disponible; reintentando conexión…"), 4u);

  runtime->handle(AgentCommand::Stop);
  EXPECT_TRUE(events->wait_for_line("Info Agente detenido"));
  runtime.reset();  // returns only once the run and its worker have ended
  EXPECT_EQ(events->statuses().back(), AgentStatus::Disconnected);
}

TEST_F(AgentRunTest, ASignInFailureAtStartEndsTheRunWithError) {
  Config config = read_config(storage);
  config.backend_url = "http://127.0.0.1:1/api";  // nothing listens there
  ASSERT_TRUE(write_config(storage, config));
  start();
  EXPECT_TRUE(events->wait_for_line("Error Error de autenticación: el servidor no responde"));
  EXPECT_TRUE(events->wait_for_status(AgentStatus::Error));
  EXPECT_FALSE(state->running.load());
  EXPECT_EQ(events->facts(), (std::vector<std::string>{"service signing_in", "service unreachable"}));
}

// Credentials the backend turns down read as such, in plain words, with the server's answer as the
// detail only; the service says it was refused rather than looking alive.
TEST_F(AgentRunTest, RefusedCredentialsSaySoInPlainWords) {
  backend.script("POST", "/api/auth/login",
                 {testing::ScriptedAnswer{.status = 401, .body = R"({"error":"Credenciales inválidas"})"}});
  start();
  ASSERT_TRUE(events->wait_for_line("Error Error de autenticación: correo o contraseña incorrectos"))
      << ::testing::PrintToString(events->lines());
  EXPECT_TRUE(events->wait_for_status(AgentStatus::Error));
  EXPECT_EQ(events->facts(), (std::vector<std::string>{"service signing_in", "service refused"}));
  for (const auto& line : events->lines()) EXPECT_EQ(line.find("401"), std::string::npos) << line;
}

// The controller's command rules, on the real runtime.
TEST_F(AgentRunTest, ControllerCommandRules) {
  std::atomic<int> applies{0};
  make_runtime(fast_timings(), 5s, [&](UpdateInfo) { ++applies; });

  // Stop before any Start: Disconnected and the log line, nothing sent anywhere.
  runtime->handle(AgentCommand::Stop);
  EXPECT_TRUE(events->wait_for_line("Info Agente detenido"));
  EXPECT_TRUE(events->wait_for_status(AgentStatus::Disconnected));
  EXPECT_FALSE(state->running.load());

  // DismissUpdate then ApplyUpdate: nothing is applied.
  state->set_pending_update(UpdateInfo{"9.9.9", "http://127.0.0.1:1/x.exe", "00", "", false});
  runtime->handle(AgentCommand::DismissUpdate);
  runtime->handle(AgentCommand::ApplyUpdate);
  EXPECT_EQ(applies.load(), 0);
  EXPECT_EQ(state->pending_update(), std::nullopt);

  // ApplyUpdate twice while the first apply runs: one apply.
  state->set_pending_update(UpdateInfo{"9.9.9", "http://127.0.0.1:1/x.exe", "00", "", false});
  runtime->handle(AgentCommand::ApplyUpdate);
  runtime->handle(AgentCommand::ApplyUpdate);
  EXPECT_EQ(applies.load(), 1);

  // Two Starts in a row: one run, one sign-in.
  runtime->handle(AgentCommand::Start);
  runtime->handle(AgentCommand::Start);
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  EXPECT_EQ(requests_matching("POST /api/auth/login"), 1u);
  EXPECT_EQ(requests_matching("POST /api/agent/register"), 1u);
}

TEST_F(AgentRunTest, ARunStoppedWhileSigningInNeitherAnnouncesNorClaims) {
  backend.enqueue_job(job("q-1", base64_encode("x")));
  backend.script("POST", "/api/auth/login", {testing::ScriptedAnswer{.status = 200, .body = R"({"token":"t"})", .delay_ms = 500}});
  start();
  ASSERT_TRUE(wait_for_request("POST /api/auth/login"));
  runtime->handle(AgentCommand::Stop);
  runtime.reset();  // waits for the run to end
  EXPECT_EQ(requests_matching("POST /api/agent/register"), 0u);
  EXPECT_EQ(requests_matching("POST /api/orders/impresion/claim"), 0u);
  EXPECT_EQ(events->count_line("Info 1 pedidos pendientes en cola"), 0u);
}

TEST_F(AgentRunTest, AReplacedRunNeverTouchesTheStateOfItsSuccessor) {
  // The first sign-in hangs long and then fails; Stop and Start meanwhile.
  backend.script("POST", "/api/auth/login", {testing::ScriptedAnswer{.status = 500, .delay_ms = 20'000}});
  start(fast_timings(), 30s);
  ASSERT_TRUE(wait_for_request("POST /api/auth/login"));
  runtime->handle(AgentCommand::Stop);
  runtime->handle(AgentCommand::Start);
  // Connecting shows at once, not once the old sign-in gives up.
  auto until = std::chrono::steady_clock::now() + 2s;
  while (count_status(AgentStatus::Connecting) < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(count_status(AgentStatus::Connecting), 2u);
  // The old run's network call is cut short: the new run is live long before the 20 s are up.
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse, 10s));
  EXPECT_TRUE(state->running.load());
  EXPECT_EQ(count_status(AgentStatus::Error), 0u);
  for (const auto& line : events->lines()) EXPECT_FALSE(line.starts_with("Error ")) << line;
}

}  // namespace
}  // namespace tekura
