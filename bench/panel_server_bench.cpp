// Panel server figures on loopback: command round trips on a quiet server and under the load a
// hostile or careless local process can put on it (50 event streams, 200 idle sockets reopened as
// soon as they may, a client sending garbage, events broadcast every 10 ms), and how long an event
// takes to reach 50 pages; and the same round trips under a flood of half-open connections without
// the token from 200 other local addresses; and under a smarter flood (200 connections that got a
// refusal and idle, plus a fast stream of empty new ones). Prints one table; every loop is bounded
// in count.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "app/panel_server.hpp"
#include "platform/open_files.hpp"
#include "support/half_open_flood.hpp"
#include "support/memory_secret_store.hpp"
#include "support/panel_load.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace tekura;
using namespace tekura::bench;

struct Row {
  std::string what;
  std::string figure;
  std::string goal;
};

// `count` app_version calls 5 ms apart (so the load keeps churning through the run); a fresh
// connection each time (as a page's fetch may open) or one kept alive.
std::vector<double> command_times(uint16_t port, int count, bool keep_alive, int* failures) {
  std::vector<double> times;
  // As browsers do: without it the client's separate header and body writes wait out the
  // server's delayed acknowledgement (some 40 ms) on a kept-alive connection.
  httplib::Client kept("127.0.0.1", port);
  kept.set_keep_alive(true);
  kept.set_tcp_nodelay(true);
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    httplib::Client fresh("127.0.0.1", port);
    fresh.set_tcp_nodelay(true);
    auto res = (keep_alive ? kept : fresh)
                   .Post("/ipc/invoke/app_version", {{"X-Tekura-Token", "bench-token"}}, "{}", "application/json");
    times.push_back(ms_since(start));
    if (!res || res->status != 200) ++*failures;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return times;
}

void add_latency_rows(std::vector<Row>& rows, const std::string& what, const std::vector<double>& times,
                      const char* p99_goal) {
  rows.push_back({what + " p50", fmt_ms(percentile(times, 0.5)), ""});
  rows.push_back({what + " p99", fmt_ms(percentile(times, 0.99)), p99_goal});
}

}  // namespace

int main() {
  (void)platform::raise_open_file_limit();  // the flood holds 1,500 sockets in this process
  testing::TempFolder folder;
  PageSet no_pages{std::span<const PageEntry>{}};
  CommandContext context{std::make_shared<SharedState>(), std::make_shared<Channels>(),
                         Storage{Paths::in_folder(folder.path()), std::make_shared<testing::MemorySecretStore>()}, {}, {}};
  PanelServer server(context, no_pages, "bench-token");
  auto port = server.start();
  if (!port) return 1;
  std::vector<Row> rows;
  int failures = 0;

  add_latency_rows(rows, "command, quiet server, new connection (500)", command_times(*port, 500, false, &failures), "");
  add_latency_rows(rows, "command, quiet server, kept-alive (500)", command_times(*port, 500, true, &failures), "");

  {
    testing::PanelLoad load(*port, "bench-token", {});
    auto ready_by = Clock::now() + std::chrono::seconds(20);
    while ((load.streams_open() < 50 || load.idle_closed_by_server() < 100) && Clock::now() < ready_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (load.streams_open() < 50) {
      std::fprintf(stderr, "only %d of 50 streams opened\n", load.streams_open());
      return 1;
    }

    // An event until every one of the 50 pages has it.
    std::vector<double> fan_out;
    for (int i = 0; i < 100; ++i) {
      uint64_t before = load.events_received();
      auto start = Clock::now();
      server.broadcast(to_window_event(StatsEvent{static_cast<uint64_t>(i), 0}));
      auto deadline = start + std::chrono::seconds(5);
      while (load.events_received() < before + 50 && Clock::now() < deadline) std::this_thread::yield();
      fan_out.push_back(ms_since(start));
    }
    add_latency_rows(rows, "event to all 50 streams, under load (100)", fan_out, "");

    std::atomic<bool> done{false};
    std::thread events([&] {
      for (uint64_t i = 0; !done; ++i) {
        server.broadcast(to_window_event(StatsEvent{i, 0}));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    add_latency_rows(rows, "command under load, new connection (500)", command_times(*port, 500, false, &failures),
                     "< 100 ms");
    add_latency_rows(rows, "command under load, kept-alive (500)", command_times(*port, 500, true, &failures),
                     "< 100 ms");
    done = true;
    events.join();
    rows.push_back({"streams ended by the server during the load", std::to_string(load.streams_ended()), "0"});
    rows.push_back({"idle sockets closed to make room", std::to_string(load.idle_closed_by_server()), ""});
    rows.push_back({"garbage requests answered 400", std::to_string(load.garbage_refused()), ""});
  }
  {
    testing::HalfOpenFlood flood(*port, {});
    auto ready_by = Clock::now() + std::chrono::seconds(20);
    while (flood.closed_by_server() < 2000 && Clock::now() < ready_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    add_latency_rows(rows, "command, half-open flood, new connection (300)",
                     command_times(*port, 300, false, &failures), "< 100 ms");
    rows.push_back({"half-open connections closed to make room", std::to_string(flood.closed_by_server()), ""});
  }
  {
    // Connections that collected a refusal and idle on keep-alive, and new empty ones as fast as
    // they can open, from other local addresses.
    using Sends = testing::HalfOpenFlood::Options::Sends;
    testing::HalfOpenFlood refused(*port, {.sockets = 200, .sends = Sends::refused_request});
    testing::HalfOpenFlood empty(*port, {.sockets = 400, .reopen_after = std::chrono::milliseconds(1), .sends = Sends::nothing});
    auto ready_by = Clock::now() + std::chrono::seconds(20);
    while (empty.closed_by_server() < 2000 && Clock::now() < ready_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int smart_failures = 0;
    add_latency_rows(rows, "command, refused idlers + empty stream, new conn (100)",
                     command_times(*port, 100, false, &smart_failures), "< 100 ms");
    rows.push_back({"  of those, failed", std::to_string(smart_failures), "0"});
    rows.push_back({"empty connections closed to make room", std::to_string(empty.closed_by_server()), ""});
    failures += smart_failures;
  }
  rows.push_back({"commands that failed", std::to_string(failures), "0"});

  std::printf("%-52s %-14s %s\n", "panel server on loopback", "figure", "goal");
  for (const auto& r : rows) std::printf("%-52s %-14s %s\n", r.what.c_str(), r.figure.c_str(), r.goal.c_str());
  return failures == 0 ? 0 : 1;
}
