// How fast a job goes from the backend to the printer through the agent's own runtime, against a
// minimal reader that does no routing, on loopback. Prints a table of figures.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "api/sse_decoder.hpp"
#include "common/base64.hpp"
#include "config/config.hpp"
#include "config/credentials.hpp"
#include "core/print_journal.hpp"
#include "printing/transport.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_backend.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_folder.hpp"

using namespace tekura;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A listening socket on 127.0.0.1 and a free port; `receive_buffer` 0 keeps the system's size.
int listen_on_loopback(int backlog, int receive_buffer, uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, backlog);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A printer that notes when each ticket's last byte arrived. It answers the real-time status
// requests (DLE EOT n) of the check before each ticket as a ready printer does; a connection that
// carried only those is no ticket.
class TicketSink {
 public:
  TicketSink() {
    fd_ = listen_on_loopback(512, 0, port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[8192];
        std::string seen;
        size_t answered = 0;
        ssize_t n;
        while ((n = ::read(c, buf, sizeof buf)) > 0) {
          seen.append(buf, static_cast<size_t>(n));
          for (; answered + 3 <= seen.size() && seen.compare(answered, 2, "\x10\x04") == 0; answered += 3) {
            char ready = seen[answered + 2] == 1 ? '\x16' : '\x12';
            (void)!::write(c, &ready, 1);
          }
        }
        ::close(c);
        if (seen.empty() || answered == seen.size()) continue;
        std::lock_guard lock(mutex_);
        arrivals_.push_back(Clock::now());
        cv_.notify_all();
      }
    });
  }
  ~TicketSink() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Waits for ticket number `n` (from 1) and returns when it arrived.
  std::optional<Clock::time_point> wait_for(size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return arrivals_.size() >= n; })) return std::nullopt;
    return arrivals_[n - 1];
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> arrivals_;
};

// A printer out of paper as the network sees it: it takes connections and never reads, so a
// sender's window closes once its small receive buffer is full.
class JammedPrinter {
 public:
  JammedPrinter() {
    fd_ = listen_on_loopback(64, 4096, port_);
    thread_ = std::thread([this] {
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) held_.push_back(c);
    });
  }
  ~JammedPrinter() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<int> held_;
};

constexpr int kJobs = 1000;  // events in a latency run, and jobs in a claim

const char* const kRoles[] = {"cocina", "bar", "caja", "postres"};

json make_job(int i, const char* role = "cocina", size_t ticket_size = 2048) {
  std::string ticket(ticket_size, 'x');
  return json{{"impresion_id", "job-" + std::to_string(i)}, {"numero_pedido", std::to_string(i)},
              {"target_role", role}, {"ticket_formateado", base64_encode(ticket)}};
}

struct Percentiles {
  double p50, p99;
};
Percentiles percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

// Pushes `count` print_job events one at a time and measures push-to-last-byte for each. Event i
// goes to sinks[i % sinks.size()] (by its role); `between(i)` runs before each event.
std::vector<double> measure_latency(testing::FakeBackend& backend, const std::vector<TicketSink*>& sinks,
                                    size_t first_ticket, int count, int id_base,
                                    const std::function<void(int)>& between = {}) {
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    if (between) between(i);
    size_t which = static_cast<size_t>(i) % sinks.size();
    auto start = Clock::now();
    backend.push_event("print_job", make_job(id_base + i, kRoles[which]).dump());
    auto arrived = sinks[which]->wait_for(first_ticket + static_cast<size_t>(i) / sinks.size());
    if (!arrived) {
      std::fprintf(stderr, "ticket %d never arrived\n", i);
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(*arrived - start).count());
  }
  return ms;
}

long peak_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  testing::TempFolder folder;
  testing::FakeBackend backend;
  Storage storage{Paths::in_folder(folder.path()), std::make_shared<testing::MemorySecretStore>()};

  // 1. The limit: a minimal reader of the same event stream that writes each ticket, no routing.
  std::vector<double> limit;
  {
    TicketSink sink;
    auto client = *build_backend_client(backend.api_base());
    SharedState reader_state;
    (void)login(client, reader_state, "bench@shop.test", "x");
    std::atomic<bool> cancel{false};
    std::atomic<bool> open{false};
    std::thread reader([&] {
      SseDecoder decoder;
      HttpRequest request;
      request.url = backend.api_base() + "/print-events/stream";
      request.timeout = 600s;
      request.headers = {{"Authorization", "Bearer " + reader_state.token().value_or("")}, {"Accept", "text/event-stream"}};
      StreamHandlers handlers;
      handlers.cancel = &cancel;
      handlers.on_head = [&](const ResponseHead&) { return open = true, true; };
      handlers.on_chunk = [&](std::string_view piece) {
        for (const auto& event : decoder.feed(piece)) {
          auto job = json::parse(event.data);
          auto bytes = *base64_decode(job["ticket_formateado"].get<std::string>());
          (void)send_tcp(sink.address(), std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        }
        return true;
      };
      (void)client.http.stream(request, handlers);
    });
    while (!open) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    limit = measure_latency(backend, {&sink}, 1, kJobs, 0);
    cancel = true;
    backend.close_streams();
    reader.join();
  }

  // 2. The agent's runtime: stream, routing, status check, ticket with its finishing bytes, report;
  // with the memory only, with the print journal on this machine's disk, and with the journal that
  // also keeps each printed ticket's bytes for re-printing.
  struct AgentFigures {
    std::vector<double> latency;
    double throughput_s = 0;
  };
  // `printers` healthy printers, one role each; a neighbour: one more printer, role "vecina", that
  // gets a 256 KB ticket before every 50th event and either never reads (jammed) or reads them as a
  // healthy printer does. The second is the jammed row's baseline: the same stream carries the
  // same large events, so what differs between the two rows is the jam alone.
  enum class Neighbour { none, jammed, reading };
  enum class Journal { none, steps, steps_and_tickets };
  uint64_t ticket_bytes = 0;
  size_t tickets_kept = 0;
  double flushes_per_job = 0;
  double mean_flush_ms = 0;  // of the journal run that also claims
  // `latency_jobs` events one at a time, then (with `claim`) the throughput run.
  auto run_agent = [&](Journal with_journal, int id_base, size_t printers = 1, Neighbour neighbour = Neighbour::none,
                       int latency_jobs = kJobs, bool claim = true) -> std::optional<AgentFigures> {
    std::vector<std::unique_ptr<TicketSink>> owned;
    std::vector<TicketSink*> sinks;
    JammedPrinter stuck;
    TicketSink reading_neighbour;
    Config config = read_config(storage);
    config.backend_url = backend.api_base();
    config.email = "bench@shop.test";
    config.printers.clear();
    for (size_t p = 0; p < printers; ++p) {
      owned.push_back(std::make_unique<TicketSink>());
      sinks.push_back(owned.back().get());
      config.printers.push_back(PrinterMapping{kRoles[p], kRoles[p], kRoles[p], owned.back()->address()});
    }
    if (neighbour == Neighbour::jammed) config.printers.push_back(PrinterMapping{"v", "Atascada", "vecina", stuck.address()});
    if (neighbour == Neighbour::reading)
      config.printers.push_back(PrinterMapping{"v", "Vecina", "vecina", reading_neighbour.address()});
    (void)write_config(storage, config);
    (void)store_password(storage, "x");
    auto state = std::make_shared<SharedState>();
    if (with_journal != Journal::none) {
      JournalOptions options;
      if (with_journal == Journal::steps) options.tickets.max_bytes = 0;
      auto journal_folder = folder.path() / ("journal-" + std::to_string(id_base));
      std::filesystem::create_directories(journal_folder);
      auto journal = PrintJournal::open(journal_folder / "tekura_journal.log", options);
      if (!journal) return std::nullopt;
      state->journal = std::move(*journal);
    }
    auto channels = std::make_shared<Channels>();
    auto events = channels->take_events_rx();
    std::thread drain([events = std::move(events)]() mutable {
      while (events.recv()) {
      }
    });
    RuntimeTimings timings;
    timings.refetch_tick = 3600s;  // only the stream delivers during the latency run
    auto figures = [&]() -> std::optional<AgentFigures> {
      AgentFigures out;
      AgentRuntime runtime(state, channels, RuntimeServices{storage, timings, {}, {}, {}, {}});
      runtime.handle(AgentCommand::Start);
      for (int i = 0; i < 200 && backend.state()["open_streams"].get<int>() == 0; ++i) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(50ms);
      int stuck_jobs = 0;
      out.latency = measure_latency(backend, sinks, 1, latency_jobs, id_base, [&](int i) {
        if (neighbour != Neighbour::none && i % 50 == 0)
          backend.push_event("print_job", make_job(id_base + 20'000 + stuck_jobs++, "vecina", 256 * 1024).dump());
      });
      auto keep_journal_figures = [&] {
        if (!state->journal) return;
        ticket_bytes = std::max(ticket_bytes, state->journal->tickets().bytes_held());
        tickets_kept = std::max(tickets_kept, state->journal->tickets().count());
        const int printed = latency_jobs + (claim ? kJobs : 0);
        flushes_per_job = std::max(flushes_per_job, static_cast<double>(state->journal->flushes()) / printed);
        if (with_journal == Journal::steps && claim && state->journal->flushes() > 0)
          mean_flush_ms = std::chrono::duration<double, std::milli>(state->journal->flush_time()).count() /
                          static_cast<double>(state->journal->flushes());
      };
      if (!claim) {
        runtime.handle(AgentCommand::Stop);
        keep_journal_figures();
        return out;
      }

      // 3. Throughput: one claim answers 1,000 jobs; time until all are printed and reported.
      json jobs = json::array();
      for (int i = 0; i < kJobs; ++i) jobs.push_back(make_job(id_base + 10'000 + i, kRoles[static_cast<size_t>(i) % printers]));
      backend.script("POST", "/api/orders/impresion/claim", {testing::ScriptedAnswer{.body = json{{"jobs", jobs}}.dump()}});
      backend.clear_requests();
      auto start = Clock::now();
      backend.push_event("print_job", json{{"impresion_id", "announce-only"}}.dump());  // no ticket: makes the run claim
      for (auto* sink : sinks)
        if (!sink->wait_for(static_cast<size_t>(latency_jobs + kJobs) / printers, 120s)) return std::nullopt;
      size_t reported = 0;
      while (reported < static_cast<size_t>(kJobs)) {
        reported = 0;
        for (const auto& line : backend.request_lines()) reported += line.ends_with("/success");
        if (Clock::now() - start > 120s) return std::nullopt;
        if (reported < static_cast<size_t>(kJobs)) std::this_thread::sleep_for(5ms);
      }
      out.throughput_s = std::chrono::duration<double>(Clock::now() - start).count();
      runtime.handle(AgentCommand::Stop);
      keep_journal_figures();
      return out;
    }();
    channels.reset();
    drain.join();  // ends once the last sender of the event channel is gone
    return figures;
  };
  // The rows without and with the journal take turns, a quarter of their events at a time, so the
  // bursts of noise on a shared machine fall on all three alike rather than on whichever ran then.
  // Each measures its throughput in its first turn.
  constexpr int kRounds = 4;
  const Journal kRows[] = {Journal::none, Journal::steps, Journal::steps_and_tickets};
  std::optional<AgentFigures> turns[3];
  for (int round = 0; round < kRounds; ++round)
    for (int row = 0; row < 3; ++row) {
      auto part = run_agent(kRows[row], 1'000'000 + round * 100'000 + row * 30'000, 1, Neighbour::none, kJobs / kRounds,
                            round == 0);
      if (!part) return 1;
      if (!turns[row]) turns[row] = AgentFigures{};
      turns[row]->latency.insert(turns[row]->latency.end(), part->latency.begin(), part->latency.end());
      if (round == 0) turns[row]->throughput_s = part->throughput_s;
    }
  auto& [memory_only, journaled, with_tickets] = turns;
  auto beside_reading = run_agent(Journal::none, 160'000, 1, Neighbour::reading);
  auto beside_jammed = run_agent(Journal::none, 70'000, 1, Neighbour::jammed);
  auto four = run_agent(Journal::none, 100'000, 4);
  if (!memory_only || !journaled || !with_tickets || !beside_reading || !beside_jammed || !four) return 1;

  auto l = percentiles(limit);
  auto a = percentiles(memory_only->latency);
  auto jl = percentiles(journaled->latency);
  auto jt = percentiles(with_tickets->latency);
  std::printf("\n%-58s %10s %10s\n", "runtime benchmark (loopback, 2 KB tickets)", "p50 ms", "p99 ms");
  std::printf("%-58s %10.3f %10.3f\n", "event -> last byte, minimal reader (limit)", l.p50, l.p99);
  std::printf("%-58s %10.3f %10.3f\n", "event -> last byte, agent runtime", a.p50, a.p99);
  std::printf("%-58s %10.3f %10.3f\n", "event -> last byte, agent runtime with print journal", jl.p50, jl.p99);
  std::printf("%-58s %10.3f %10.3f\n", "event -> last byte, journal keeping ticket bytes", jt.p50, jt.p99);
  std::printf("%-58s %10.3f %10.3f\n", "keeping ticket bytes' cost (journal with minus without)", jt.p50 - jl.p50, jt.p99 - jl.p99);
  std::printf("%-58s %10.3f %10.3f\n", "whole journal's cost (with ticket bytes minus memory only)", jt.p50 - a.p50, jt.p99 - a.p99);
  std::printf("%-58s %10.1f\n", "1,000 jobs from one claim: printed and reported (jobs/s)", kJobs / memory_only->throughput_s);
  std::printf("%-58s %10.1f\n", "the same with print journal (jobs/s)", kJobs / journaled->throughput_s);
  std::printf("%-58s %10.1f\n", "the same with the journal keeping ticket bytes (jobs/s)", kJobs / with_tickets->throughput_s);
  std::printf("%-58s %10.2f\n", "journal's disk flushes per printed job (most of both runs)", flushes_per_job);
  // Each ticket's "printing" mark is on disk before its first byte, and one printer's tickets go
  // one after another: whatever else is done, one lane prints at most this many a second.
  std::printf("%-58s %10.3f\n", "journal's disk flush, mean during its claim run (ms)", mean_flush_ms);
  std::printf("%-58s %10.1f\n", "one printer's ceiling at one such flush per ticket (jobs/s)",
              mean_flush_ms > 0 ? 1000.0 / mean_flush_ms : 0.0);
  std::printf("%-58s %10zu %7.1f MB\n", "tickets kept after that run, and their files", tickets_kept,
              static_cast<double>(ticket_bytes) / 1e6);
  auto br = percentiles(beside_reading->latency);
  auto bj = percentiles(beside_jammed->latency);
  auto f = percentiles(four->latency);
  std::printf("%-58s %10.3f %10.3f\n", "event -> last byte, beside a printer taking 256 KB tickets", br.p50, br.p99);
  std::printf("%-58s %10.3f %10.3f\n", "event -> last byte, beside a jammed printer (same tickets)", bj.p50, bj.p99);
  std::printf("%-58s %10.2f\n", "jammed neighbour p99 / reading neighbour p99", bj.p99 / br.p99);
  std::printf("%-58s %10.3f %10.3f\n", "event -> last byte, four printers in turn", f.p50, f.p99);
  std::printf("%-58s %10.1f\n", "1,000 jobs from one claim over four printers (jobs/s)", kJobs / four->throughput_s);
  std::printf("%-58s %10.1f\n", "peak resident size of the whole process (MB)", peak_rss_kb() / 1024.0);
  std::printf("goals: p99 < 5 ms, >= 1,000 jobs/s, < 30 MB resident; jammed neighbour p99 <= 1.5x the reading one;\n"
              "       the journal with ticket bytes costs <= 0.5 ms at p99 and keeps >= 1,000 jobs/s\n");
  return 0;
}
