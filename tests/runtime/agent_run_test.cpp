// The agent's own runtime end to end on loopback: the fake backend in place of the business
// backend, virtual printers in place of thermal printers.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "common/base64.hpp"
#include "config/config.hpp"
#include "config/credentials.hpp"
#include "core/print_journal.hpp"
#include "printing/transport.hpp"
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
    runtime = std::make_unique<AgentRuntime>(
        state, channels, RuntimeServices{storage, timings, options, {}, std::move(start_update_download)});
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
    t.worker_poll = 50ms;
    t.reconnect_second = 10ms;
    t.stop_check = 20ms;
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

TEST_F(AgentRunTest, APrinterOutOfPaperIsNamedInTheWarningsAndStillGetsItsTicket) {
  printer->set_state(tools::PrinterState::paper_out);
  start();
  ASSERT_TRUE(events->wait_for_status(AgentStatus::Sse));
  EXPECT_TRUE(events->wait_for_line("Warning Alerta en Cocina: Sin papel"));

  backend.push_event("print_job", job("imp-3", base64_encode("Hola")).dump());
  EXPECT_TRUE(events->wait_for_line("Warning Aviso de hardware en " + printer->address() + ": Sin papel"));
  // The printer keeps what it is sent until the roll is changed: the ticket goes out all the same.
  ASSERT_TRUE(wait_for_printed(*printer, 1));
  EXPECT_TRUE(events->wait_for_line("Success Pedido #12 impreso en Cocina"));
  EXPECT_EQ(printed(*printer).size(), 1u);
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
  bool failure_reported = false;
  for (const auto& r : backend.requests())
    failure_reported |= r["path"].get<std::string>().find("imp-9/failure") != std::string::npos;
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
  EXPECT_TRUE(events->wait_for_line("Error Error de autenticación: conectando al backend"));
  EXPECT_TRUE(events->wait_for_status(AgentStatus::Error));
  EXPECT_FALSE(state->running.load());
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
