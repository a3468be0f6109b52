// Backend client figures against the fake backend on loopback: round trips, pool sharing, event
// latency and download throughput. Prints one table; every loop is bounded in count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "api/backend_client.hpp"
#include "api/print_queue.hpp"
#include "support/fake_backend.hpp"

namespace {

using namespace tekura;
using namespace tekura::bench;

struct Row {
  std::string what;
  std::string figure;
  std::string goal;
};

}  // namespace

int main() {
  testing::FakeBackend fake;
  std::vector<Row> rows;
  auto client = *build_backend_client(fake.api_base());
  SharedState state;
  if (!login(client, state, "bench@example.com", "x")) return 1;
  const std::vector<std::string> roles{"cocina"};

  // Sequential claims over the shared pool (one kept-alive connection).
  {
    std::vector<double> times;
    auto all = Clock::now();
    for (int i = 0; i < 500; ++i) {
      auto start = Clock::now();
      if (!fetch_jobs(client, state, "bench", roles, 10)) return 1;
      times.push_back(ms_since(start));
    }
    double total = ms_since(all);
    rows.push_back({"claim round trip p50 (500 sequential)", fmt_ms(percentile(times, 0.5)), "< 5 ms"});
    rows.push_back({"claim round trip p99 (500 sequential)", fmt_ms(percentile(times, 0.99)), "< 20 ms"});
    rows.push_back({"sequential claims per second", std::to_string(static_cast<int>(500 / (total / 1000))), ""});
  }

  // A fresh client for every request: what sharing the pool saves.
  {
    auto start = Clock::now();
    for (int i = 0; i < 200; ++i) {
      auto fresh = *build_backend_client(fake.api_base());
      if (!fetch_jobs(fresh, state, "bench", roles, 10)) return 1;
    }
    rows.push_back({"claim with a new client each time (mean of 200)", fmt_ms(ms_since(start) / 200), ""});
  }

  // Four tasks with copies of one client, as the runtime's heartbeat, worker and reports run.
  {
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([copy = client, &state, &roles] {
        for (int i = 0; i < 250; ++i) (void)fetch_jobs(copy, state, "bench", roles, 10);
      });
    for (auto& t : threads) t.join();
    rows.push_back({"claims per second, 4 copies at once (1000)", std::to_string(static_cast<int>(1000 / (ms_since(start) / 1000))), ""});
  }

  // Event pushed through the control port until its bytes reach the stream reader.
  {
    std::vector<double> times;
    std::atomic<int> received{0};
    std::atomic<bool> stop{false};
    HttpRequest request;
    request.url = api_url(client, "print-events/stream");
    request.headers = {{"Authorization", *bearer_header(state)}, {"Accept", "text/event-stream"}};
    std::thread reader([&] {
      StreamHandlers handlers;
      std::string buffer;
      handlers.on_chunk = [&](std::string_view piece) {
        buffer.append(piece);
        for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
          buffer.erase(0, end + 2);
          ++received;
        }
        return true;
      };
      handlers.cancel = &stop;
      (void)client.http.stream(request, handlers);
    });
    while (fake.state()["open_streams"].get<int>() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 100; ++i) {
      auto start = Clock::now();
      fake.push_event("print_job", R"({"id":")" + std::to_string(i) + "\"}");
      auto deadline = Clock::now() + std::chrono::seconds(5);
      while (received.load() <= i && Clock::now() < deadline) std::this_thread::yield();
      times.push_back(ms_since(start));
    }
    stop = true;
    reader.join();
    rows.push_back({"event push to stream reader p50 (100)", fmt_ms(percentile(times, 0.5)), "< 100 ms"});
    rows.push_back({"event push to stream reader p99 (100)", fmt_ms(percentile(times, 0.99)), "< 200 ms"});
  }

  // A 32 MiB download read piece by piece, as the updater does.
  {
    std::string bytes(32u << 20, 'x');
    fake.put_file("/downloads/bench.bin", bytes, "application/octet-stream");
    HttpRequest request;
    request.url = fake.origin() + "/downloads/bench.bin";
    size_t got = 0;
    StreamHandlers handlers;
    handlers.on_chunk = [&](std::string_view piece) {
      got += piece.size();
      return true;
    };
    auto start = Clock::now();
    if (!client.http.stream(request, handlers) || got != bytes.size()) return 1;
    double mib_s = 32.0 / (ms_since(start) / 1000);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f MiB/s", mib_s);
    rows.push_back({"streamed download, 32 MiB", buf, "> 50 MiB/s"});
  }

  std::printf("%-50s %-14s %s\n", "backend client on loopback", "figure", "goal");
  for (const auto& r : rows) std::printf("%-50s %-14s %s\n", r.what.c_str(), r.figure.c_str(), r.goal.c_str());
  return 0;
}
