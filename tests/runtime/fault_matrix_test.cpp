// The fault matrix: the agent's own runtime (the code the program runs, with its timings shortened)
// against the fake backend and virtual printers on loopback, one fault per row, a batch of jobs
// through each. Every job must end printed once or reported failed: none lost, none doubled.
// TEKURA_FAULT_MATRIX_JOBS sets the batch (default 20 for the test run; 200 for the full figures).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "common/base64.hpp"
#include "config/config.hpp"
#include "config/credentials.hpp"
#include "runtime/runtime.hpp"
#include "support/event_log.hpp"
#include "support/fake_backend.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_folder.hpp"
#include "virtual_printer.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedAnswer;

// An unset variable, text that does not start with a number, zero or a negative number all give
// 20, because atoi returns 0 for text it cannot read. A value such as "200" is taken as it stands.
size_t batch_size() {
  const char* v = std::getenv("TEKURA_FAULT_MATRIX_JOBS");
  return v && std::atoi(v) > 0 ? static_cast<size_t>(std::atoi(v)) : 20;
}

// Every job lands in exactly one of the last four fields, so together they add up to jobs. A
// ticket on paper outweighs a report: a job printed once and also reported failed counts under
// printed_once.
struct Counts {
  size_t jobs = 0, printed_once = 0, reported_failed = 0, doubled = 0, lost = 0;
};

// One row: a world with one fault in it, the jobs going through it.
class Row {
 public:
  // Leaves a configured world that is not running yet. A row adjusts timings, scripts and printers
  // between this and its first start(), which is where the timings are handed to the runtime.
  explicit Row(tools::PrinterMode mode = tools::PrinterMode::accept, size_t close_after = 0, bool small_buffer = false)
      : mode(mode) {
    storage = Storage{Paths::in_folder(folder.path()), std::make_shared<testing::MemorySecretStore>()};
    // The printer has to be up before the configuration is written, because the address it listens
    // on goes into the mapping below.
    printer = *tools::VirtualPrinter::start(
        {.folder = folder.path() / "tickets", .mode = mode, .close_after = close_after, .small_buffer = small_buffer});
    backend.accept_login("cocina@shop.test", "s3creta", "emp-1");
    Config config = read_config(storage);
    config.backend_url = backend.api_base();
    config.email = "cocina@shop.test";
    config.printers = {PrinterMapping{"k", "Cocina", "cocina", printer->address()}};
    // EXPECT rather than ASSERT, since a fatal googletest assertion returns from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(write_config(storage, config));
    EXPECT_TRUE(store_password(storage, "s3creta"));
    // The log takes the receiving end of the events before start() creates the runtime, so it is
    // in place for the first status the agent sends.
    events = std::make_unique<testing::EventLog>(channels->take_events_rx());
    // The refetch comes well inside the 2 s silence limit set next. The row about a silent stream
    // turns that relation round.
    timings.refetch_tick = 300ms;
    timings.stream_event_bound = 2s;
    timings.heartbeat_period = 60s;
    timings.reconnect_second = 20ms;
  }
  // The runtime goes first, then the log that holds the receiving end of its events. After
  // settle() the runtime pointer is already empty and its reset does nothing.
  ~Row() {
    runtime.reset();
    events.reset();
  }

  // May be called more than once: the first call builds the runtime, a later one sends another
  // Start to the same runtime. That is how a row plays the user pressing Start again after an
  // error.
  void start() {
    ClientOptions options;
    options.total_timeout = 5s;
    if (!runtime) runtime = std::make_unique<AgentRuntime>(state, channels, RuntimeServices{storage, timings, options, {}, {}});
    runtime->handle(AgentCommand::Start);
  }

  // Another printer in the shop, after those already configured.
  void add_printer(const std::string& name, const std::string& role) {
    // The folder name uses the count before this printer is added, so the extra printers get p0,
    // p1 and so on, apart from the first printer's "tickets".
    others.push_back(*tools::VirtualPrinter::start({.folder = folder.path() / ("p" + std::to_string(others.size()))}));
    Config config = read_config(storage);
    config.printers.push_back(PrinterMapping{name, name, role, others.back()->address()});
    EXPECT_TRUE(write_config(storage, config));
  }

  // The one spelling of a job's id. The patterns in count() look for this form in ticket text and
  // in request paths, so a change here has to be made there too.
  std::string key(size_t i) const { return "fm-" + std::to_string(i); }
  // Puts the job's key in the ticket itself so that count() can recognise it on paper.
  // ticket_bytes pads with x up to that length: job(3, 64) gives "JOB fm-3;", 9 bytes, plus 55 x.
  // A size below the marker's own length, such as the default 0, adds nothing.
  json job(size_t i, size_t ticket_bytes = 0, const std::string& role = "cocina") const {
    std::string ticket = "JOB " + key(i) + ";";
    if (ticket_bytes > ticket.size()) ticket += std::string(ticket_bytes - ticket.size(), 'x');
    return json{{"impresion_id", key(i)}, {"numero_pedido", std::to_string(i)}, {"ticket_formateado", base64_encode(ticket)},
                {"target_role", role}};
  }

  // Waits until every job is printed or reported failed (or the time is up), then counts.
  // The limit only ends a wait that settles early on a healthy run; it is wide because sanitizer
  // builds take several times longer over the same jobs, and a job still unsettled counts as lost.
  // `settled` runs once they are (a printer that reads again, say) before the late look.
  Counts settle(size_t jobs, std::chrono::seconds limit = 180s, const std::function<void()>& settled = {}) {
    auto until = std::chrono::steady_clock::now() + limit;
    Counts c;
    for (;;) {
      c = count(jobs);
      // Doubled jobs count as settled too, or a duplicate would keep the loop waiting until the
      // limit.
      if (c.printed_once + c.doubled + c.reported_failed >= jobs || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(100ms);
    }
    // Also runs when the wait ended on the time limit, so a row's printer is released in either
    // case.
    if (settled) settled();
    std::this_thread::sleep_for(500ms);  // a late duplicate would show now
    runtime->handle(AgentCommand::Stop);
    runtime.reset();
    // Counts afresh instead of returning c, which was taken before the pause and would miss a
    // ticket that came out late.
    return count(jobs);
  }

  // Works out the result from scratch out of what the printers, the backend and the event log
  // hold, and changes none of them, so settle() can call it repeatedly while jobs are still
  // running.
  Counts count(size_t jobs) {
    std::map<std::string, int> prints;
    std::regex marker("JOB (fm-[0-9]+);");
    std::vector<std::string> tickets = testing::printed(*printer);
    for (const auto& other : others)
      for (auto& ticket : testing::printed(*other)) tickets.push_back(std::move(ticket));
    for (const auto& ticket : tickets) {
      // A ticket cut short by the printer is not a printed ticket.
      if (ticket.find("\x1d\x56") == std::string::npos) continue;
      // Adds one per marker found, not one per ticket, so two copies of a job inside a single
      // print also show as doubled.
      for (auto it = std::sregex_iterator(ticket.begin(), ticket.end(), marker); it != std::sregex_iterator(); ++it)
        ++prints[(*it)[1].str()];
    }
    // A set, because a failure reported several times for one job is still one failed job.
    std::set<std::string> failed;
    std::regex failure("/api/orders/impresion/(fm-[0-9]+)/failure");
    for (const auto& r : backend.requests()) {
      std::smatch m;
      // The path needs a named string: the match results point into it and are read on the next
      // line.
      std::string path = r["path"];
      if (std::regex_match(path, m, failure)) failed.insert(m[1]);
    }
    if (mode == tools::PrinterMode::stall) {
      // This printer reads nothing: a ticket the agent sent whole sits in its buffers, as a real
      // printer's would until it wakes, so it counts as printed.
      std::regex sent("Success Pedido #([0-9]+) impreso en Cocina");
      // The success line carries the order number, which job() sets to the bare index, so "fm-" in
      // front gives the key back. The pattern names Cocina alone; tickets at Caja are already
      // counted from their text and must not be added again.
      for (const auto& line : events->lines()) {
        std::smatch m;
        if (std::regex_match(line, m, sent)) ++prints["fm-" + m[1].str()];
      }
    }
    Counts c;
    c.jobs = jobs;
    for (size_t i = 0; i < jobs; ++i) {
      int n = prints.contains(key(i)) ? prints[key(i)] : 0;
      if (n == 1) ++c.printed_once;
      if (n > 1) ++c.doubled;
      if (n == 0 && failed.contains(key(i))) ++c.reported_failed;
      if (n == 0 && !failed.contains(key(i))) ++c.lost;
    }
    return c;
  }

  tools::PrinterMode mode;
  // Declared ahead of the printers and therefore destroyed after them, as they keep their tickets
  // in folders inside it.
  testing::TempFolder folder;
  testing::FakeBackend backend;
  Storage storage;
  std::unique_ptr<tools::VirtualPrinter> printer;
  std::vector<std::unique_ptr<tools::VirtualPrinter>> others;
  std::shared_ptr<SharedState> state = std::make_shared<SharedState>();
  std::shared_ptr<Channels> channels = std::make_shared<Channels>();
  std::unique_ptr<testing::EventLog> events;
  RuntimeTimings timings;
  std::unique_ptr<AgentRuntime> runtime;
};

// One line of the table. run builds its own Row, so no fault, ticket or request carries over from
// one row to the next.
struct MatrixRow {
  const char* fault;
  const char* note;  // why a row's counts are what they are, where that is not obvious
  std::function<Counts(size_t jobs)> run;
  // True lifts the demand that all jobs end printed once. Lost and doubled must be zero either
  // way.
  bool failures_expected = false;
};

// Queues `jobs` jobs on the backend, `per_round` at a time while `between` runs after each round.
void queue_in_rounds(Row& row, size_t jobs, size_t per_round, const std::function<void(size_t round)>& between) {
  // The inner loop is what advances i, so per_round must be at least 1 or the outer loop would not
  // end; callers pass max(1, n / 4). With 20 jobs that is four rounds of 5, with 10 jobs five
  // rounds of 2. between also runs after the last round.
  for (size_t i = 0, round = 0; i < jobs; ++round) {
    for (size_t k = 0; k < per_round && i < jobs; ++k, ++i) row.backend.enqueue_job(row.job(i));
    between(round);
  }
}

TEST(FaultMatrix, NoJobIsLostOrPrintedTwice) {
  const size_t jobs = batch_size();
  std::vector<MatrixRow> rows = {
      {"backend down at start", "the first Start ends in Error; the user's second Start prints everything",
       [](size_t n) {
         Row row;
         row.backend.script("POST", "/api/auth/login", {ScriptedAnswer{.status = 503}});
         for (size_t i = 0; i < n; ++i) row.backend.enqueue_job(row.job(i));
         row.start();
         // The second Start has to come after the first run has failed, otherwise it would reach
         // an agent that is still starting.
         EXPECT_TRUE(row.events->wait_for_status(AgentStatus::Error));
         row.start();
         return row.settle(n);
       }},
      {"401 on every call for a while", "",
       [](size_t n) {
         Row row;
         row.start();
         // With the stream up first, the expired tokens hit a running agent and not its login.
         EXPECT_TRUE(row.events->wait_for_status(AgentStatus::Sse));
         queue_in_rounds(row, n, std::max<size_t>(1, n / 4), [&](size_t) {
           row.backend.expire_tokens();
           std::this_thread::sleep_for(150ms);
         });
         return row.settle(n);
       }},
      {"500 on claim", "the pending list is the fallback; the job memory keeps its jobs from printing twice",
       [](size_t n) {
         Row row;
         row.backend.script("POST", "/api/orders/impresion/claim", {ScriptedAnswer{.status = 500, .times = 6}});
         for (size_t i = 0; i < n; ++i) row.backend.enqueue_job(row.job(i));
         row.start();
         return row.settle(n);
       }},
      {"500 on success report, DELETE fallback failing too",
       "printed once; the backend never hears of it (a warning per job) and would hand it out again",
       [](size_t n) {
         Row row;
         for (size_t i = 0; i < n; ++i) {
           // The job id is part of both paths, so the two failing answers are scripted job by job.
           row.backend.script("POST", "/api/orders/impresion/" + row.key(i) + "/success", {ScriptedAnswer{.status = 500}});
           row.backend.script("DELETE", "/api/orders/impresion/" + row.key(i), {ScriptedAnswer{.status = 500}});
           row.backend.enqueue_job(row.job(i));
         }
         row.start();
         return row.settle(n);
       }},
      {"stream dropped mid-event", "",
       [](size_t n) {
         Row row;
         row.start();
         EXPECT_TRUE(row.events->wait_for_status(AgentStatus::Sse));
         for (size_t i = 0; i < n; ++i) {
           // Queued as well as pushed, so a job whose event is cut off is still on the backend to
           // be fetched. With 20 jobs the streams close after jobs 5 and 15; a batch of five or
           // fewer closes none.
           row.backend.enqueue_job(row.job(i));
           row.backend.push_event("print_job", row.job(i).dump());
           if (i % 10 == 5) row.backend.close_streams();
         }
         return row.settle(n);
       }},
      {"stream silent past the limit", "",
       [](size_t n) {
         Row row;
         row.timings.refetch_tick = 1500ms;  // rarer than the silence limit, so the limit can run out
         row.timings.stream_event_bound = 400ms;
         row.start();
         EXPECT_TRUE(row.events->wait_for_status(AgentStatus::Sse));
         // The 600 ms pause is longer than the 400 ms silence limit, so the limit can run out
         // between rounds.
         queue_in_rounds(row, n, std::max<size_t>(1, n / 4), [](size_t) { std::this_thread::sleep_for(600ms); });
         // The 45s is part of the expected message text; the limit in force in this row is 400 ms.
         EXPECT_TRUE(row.events->wait_for_line("Warning Heartbeat timeout (45s sin respuesta) — reconectando socket SSE…"));
         return row.settle(n);
       }},
      {"printer refusing", "every job reported failed (forgotten, so a later delivery prints it)",
       [](size_t n) {
         Row row(tools::PrinterMode::refuse);
         for (size_t i = 0; i < n; ++i) row.backend.enqueue_job(row.job(i));
         row.start();
         return row.settle(n);
       },
       true},
      {"printer accepting and never reading", "the printer takes part of each ticket into its buffers and no more: the send time limit runs out and the job is reported failed",
       [](size_t n) {
         Row row(tools::PrinterMode::stall);
         row.timings.print_limits.send = 100ms;
         // The size matters: a ticket small enough for the printer's buffers would be sent whole
         // and count as printed through the event log.
         for (size_t i = 0; i < n; ++i) row.backend.enqueue_job(row.job(i, 256 * 1024));
         row.start();
         return row.settle(n);
       },
       true},
      {"printer closing mid-ticket",
       "cut off after 64 bytes: the printer's reset reaches the agent, which reports the job failed",
       [](size_t n) {
         // The job's marker may get through in those 64 bytes. count() still leaves the ticket
         // out, because the cut code that ends a whole ticket is missing.
         Row row(tools::PrinterMode::close_after, 64);
         for (size_t i = 0; i < n; ++i) row.backend.enqueue_job(row.job(i, 256 * 1024));
         row.start();
         return row.settle(n);
       },
       true},
      {"jammed kitchen printer beside a healthy cash desk",
       "the kitchen's jobs are reported failed after the send limit; the cash desk's print meanwhile",
       [](size_t n) {
         Row row(tools::PrinterMode::stall);
         row.add_printer("Caja", "caja");
         row.timings.print_limits.send = 100ms;
         // Odd jobs go to the cash desk and even ones, with the large ticket, to the stalled
         // kitchen. Of 21 jobs the odd indices 1 to 19 make 10, which is the n / 2 expected below.
         for (size_t i = 0; i < n; ++i)
           row.backend.enqueue_job(i % 2 ? row.job(i, 0, "caja") : row.job(i, 256 * 1024));
         row.start();
         Counts c = row.settle(n);
         EXPECT_EQ(c.printed_once, n / 2);
         return c;
       },
       true},
      {"first printer of the role refusing, a backup beside it", "every job goes to the second kitchen printer",
       [](size_t n) {
         Row row(tools::PrinterMode::refuse);
         row.add_printer("Cocina 2", "cocina");
         for (size_t i = 0; i < n; ++i) row.backend.enqueue_job(row.job(i));
         row.start();
         return row.settle(n);
       }},
      {"printer stops reading, reads again later; backup beside it",
       "each 64 KB ticket moves to the backup after the send limit, the connection aborted: none comes out whole on "
       "the first printer once it reads again",
       [](size_t n) {
         Row row(tools::PrinterMode::accept, 0, true);
         row.add_printer("Cocina 2", "cocina");
         row.timings.print_limits.send = 300ms;
         // Set before the start, so the first ticket already meets a printer that does not read.
         row.printer->set_reading(false);
         for (size_t i = 0; i < n; ++i) row.backend.enqueue_job(row.job(i, 64 * 1024));
         row.start();
         // Reading resumes once the jobs are settled and before the final count, so a ticket that
         // then came out whole here would show as doubled beside its copy on the backup.
         return row.settle(n, 180s, [&] { row.printer->set_reading(true); });
       }},
      {"only printer of the role out of paper, then paper back",
       "every order waits (nothing sent, nothing reported) and prints once when the roll is changed",
       [](size_t n) {
         Row row;
         row.timings.set_aside_check = 100ms;
         row.printer->set_state(tools::PrinterState::paper_out);
         for (size_t i = 0; i < n; ++i) row.backend.enqueue_job(row.job(i));
         row.start();
         // The warning shows that the agent has already met the empty printer, which gives the
         // check for zero tickets its meaning. Paper returns only after that check.
         EXPECT_TRUE(row.events->wait_for_line("Warning Pedido #0 en espera: Cocina sin papel"));
         EXPECT_EQ(row.printer->tickets(), 0u);
         row.printer->set_state(tools::PrinterState::ready);
         return row.settle(n);
       }},
      {"same job by stream and by claim at once", "",
       [](size_t n) {
         Row row;
         row.start();
         EXPECT_TRUE(row.events->wait_for_status(AgentStatus::Sse));
         for (size_t i = 0; i < n; ++i) {
           // The same id arrives by both ways, so a job handled once per way would be counted as
           // doubled.
           row.backend.enqueue_job(row.job(i));
           row.backend.push_event("print_job", row.job(i).dump());
         }
         return row.settle(n);
       }},
  };

  std::printf("\n%-58s %6s %8s %8s %7s %5s\n", "fault", "jobs", "printed", "failed", "doubled", "lost");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    Counts c = row.run(jobs);
    std::printf("%-58s %6zu %8zu %8zu %7zu %5zu  %s\n", row.fault, c.jobs, c.printed_once, c.reported_failed, c.doubled,
                c.lost, row.note);
    // Flushed row by row, so finished figures are visible while a slow row is still running.
    std::fflush(stdout);
    EXPECT_EQ(c.lost, 0u);
    EXPECT_EQ(c.doubled, 0u);
    if (!row.failures_expected) {
      EXPECT_EQ(c.printed_once, c.jobs);
    }
  }
}

}  // namespace
}  // namespace tekura
