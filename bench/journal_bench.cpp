// What the print journal costs: the four steps of one job (two of them flushed to disk), opening a
// full journal, and its size on disk. Runs in a temporary folder on the disk the program would use
// (TMPDIR); every loop is bounded in count. Prints one table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_figures.hpp"
#include "core/print_journal.hpp"
#include "support/temp_folder.hpp"

using namespace tekura;
using namespace tekura::bench;

int main() {
  testing::TempFolder folder;
  auto path = folder.path() / "tekura_journal.log";
  const int jobs = 500;
  std::vector<double> per_job;
  {
    auto journal = PrintJournal::open(path);
    if (!journal) return 1;
    for (int i = 0; i < jobs; ++i) {
      std::string key = "bench-" + std::to_string(i);
      auto start = Clock::now();
      bool ok = (*journal)->arrived(key, "#" + std::to_string(i), JobSource::stream) && (*journal)->printing(key, "Cocina") &&
                (*journal)->printed(key, "Cocina") && (*journal)->acknowledged(key);
      per_job.push_back(ms_since(start));
      if (!ok) return 1;
    }
  }

  // A journal at its count limit: what every start-up reads and compacts.
  {
    auto journal = PrintJournal::open(path);
    if (!journal) return 1;
    for (int i = 0; i < 20'000; ++i) {
      std::string key = "full-" + std::to_string(i);
      if (!(*journal)->arrived(key, "#" + std::to_string(i), JobSource::claim) || !(*journal)->acknowledged(key)) return 1;
    }
  }
  auto size_before = std::filesystem::file_size(path);
  auto start = Clock::now();
  auto reopened = PrintJournal::open(path);
  double open_ms = ms_since(start);
  if (!reopened) return 1;
  auto size_after = std::filesystem::file_size(path);
  start = Clock::now();
  auto recent = (*reopened)->recent(50);
  double recent_ms = ms_since(start);

  std::printf("%-58s %12s\n", "figure", "value");
  std::printf("%-58s %9.2f ms\n", "one job's four steps (two flushed), p50", percentile(per_job, 0.5));
  std::printf("%-58s %9.2f ms\n", "one job's four steps (two flushed), p99", percentile(per_job, 0.99));
  std::printf("%-58s %9.1f ms\n", "open + compact, 20,500 entries", open_ms);
  std::printf("%-58s %9.2f ms\n", "recent_jobs (newest 50 of 20,000)", recent_ms);
  std::printf("%-58s %9.1f MB\n", "file before compaction (41,000 appended lines)", static_cast<double>(size_before) / 1e6);
  std::printf("%-58s %9.1f MB\n", "file after compaction (20,000 entries kept)", static_cast<double>(size_after) / 1e6);
  std::printf("%-58s %12zu\n", "entries kept", (*reopened)->size());
  return recent.size() == 50 ? 0 : 1;
}
