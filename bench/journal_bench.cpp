// What the print journal costs: the four steps of one job (two of them flushed to disk), opening a
// full journal, its size on disk, and keeping printed tickets' bytes for re-printing. Runs in a temporary folder on the disk the program would use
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
using namespace std::string_literals;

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

  // Kept ticket bytes: 1,000 typical order tickets (a header, 30 item lines of 42 columns, totals;
  // about 1.5 KB), kept as the worker keeps them, and what they take on disk.
  std::string typical = "\x1b@\x1bt\x13\x1b" "a\x01\x1d!\x11" "COMANDA MESA 12\x1d!\x00\n\x1b" "a\x00"s;
  for (int line = 0; line < 30; ++line) typical += "2x Hamburguesa doble con queso  12.500,00\n";
  typical += "\x1b" "E\x01TOTAL                        375.000,00\x1b" "E\x00\n";
  std::vector<double> per_ticket, per_job_kept;
  testing::TempFolder ticket_folder;
  uint64_t held = 0, allocated = 0;
  {
    auto journal = PrintJournal::open(ticket_folder.path() / "tekura_journal.log");
    if (!journal) return 1;
    for (int i = 0; i < 1000; ++i) {
      std::string key = "t-" + std::to_string(i);
      auto t0 = Clock::now();
      if (!(*journal)->keep_ticket(KeptTicket{key, "#" + std::to_string(i), "Cocina", "192.168.1.50:9100", "cocina", "",
                                              "comanda", 0, typical}))
        return 1;
      per_ticket.push_back(ms_since(t0));
    }
    held = (*journal)->tickets().bytes_held();
    // What the files take in whole 4 KB blocks, as most file systems store them.
    for (const auto& entry : std::filesystem::directory_iterator((*journal)->tickets().folder()))
      allocated += (entry.file_size() + 4095) / 4096 * 4096;
    // The same job steps as above, each job's ticket kept as the worker keeps it: side by side.
    for (int i = 0; i < jobs; ++i) {
      std::string key = "kept-" + std::to_string(i);
      auto t0 = Clock::now();
      bool ok = (*journal)->arrived(key, "#" + std::to_string(i), JobSource::stream) && (*journal)->printing(key, "Cocina") &&
                (*journal)->printed(key, "Cocina") &&
                (*journal)->keep_ticket(KeptTicket{key, "#" + std::to_string(i), "Cocina", "192.168.1.50:9100", "cocina", "",
                                                   "comanda", 0, typical}) &&
                (*journal)->acknowledged(key);
      per_job_kept.push_back(ms_since(t0));
      if (!ok) return 1;
    }
  }

  std::printf("%-58s %12s\n", "figure", "value");
  std::printf("%-58s %9.2f ms\n", "one job's four steps (two flushed), p50", percentile(per_job, 0.5));
  std::printf("%-58s %9.2f ms\n", "one job's four steps (two flushed), p99", percentile(per_job, 0.99));
  std::printf("%-58s %9.1f ms\n", "open + compact, 20,500 entries", open_ms);
  std::printf("%-58s %9.2f ms\n", "recent_jobs (newest 50 of 20,000)", recent_ms);
  std::printf("%-58s %9.1f MB\n", "file before compaction (41,000 appended lines)", static_cast<double>(size_before) / 1e6);
  std::printf("%-58s %9.1f MB\n", "file after compaction (20,000 entries kept)", static_cast<double>(size_after) / 1e6);
  std::printf("%-58s %12zu\n", "entries kept", (*reopened)->size());
  std::printf("%-58s %9.2f ms\n", "the four steps and the ticket kept, p50", percentile(per_job_kept, 0.5));
  std::printf("%-58s %9.2f ms\n", "the four steps and the ticket kept, p99", percentile(per_job_kept, 0.99));
  std::printf("%-58s %9.3f ms\n", "keep one typical ticket's bytes, p50", percentile(per_ticket, 0.5));
  std::printf("%-58s %9.3f ms\n", "keep one typical ticket's bytes, p99", percentile(per_ticket, 0.99));
  std::printf("%-58s %9zu B\n", "typical ticket", typical.size());
  std::printf("%-58s %9.2f MB\n", "1,000 typical tickets kept: file bytes", static_cast<double>(held) / 1e6);
  std::printf("%-58s %9.2f MB\n", "1,000 typical tickets kept: 4 KB blocks on disk", static_cast<double>(allocated) / 1e6);
  return recent.size() == 50 ? 0 : 1;
}
