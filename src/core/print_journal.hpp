// The print journal: what happened to each job, on disk, so that a restart neither prints a ticket
// a second time nor loses one. The in-memory job memory stays the first check; this is the layer
// beneath it that outlives the process.
//
// The file is a log of lines "<crc32 hex> <json>\n", each line the whole entry of one job after
// one step. Replaying keeps the last line per job. A torn or damaged line (power cut, disk fault)
// is dropped and counted, never fatal. Opening rewrites the file compacted, without entries past
// the age or count limits; so does a day's use or enough appends.
//
// Beside it, in a folder of their own, the bytes of the tickets printed lately (core/ticket_store.hpp)
// for re-printing an order's own ticket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "core/ticket_store.hpp"

namespace tekura {

namespace platform {
class AppendFile;
}

enum class JobSource { stream, claim, pending_list };
std::string_view job_source_name(JobSource source);

// A job's last step. `failed` sends the job back to the start: a later delivery prints it. `held`:
// no printer of its role could print it; its ticket is kept and the next run prints it by itself.
enum class JobPhase { arrived, printing, printed, acknowledged, failed, held };
std::string_view job_phase_name(JobPhase phase);

struct JournalEntry {
  std::string key;
  std::string label;  // the order number as the log shows it
  JobSource source = JobSource::stream;
  JobPhase phase = JobPhase::arrived;
  std::string printer;  // the printer's display name, once printing started
  std::string failure;  // the last failure text
  bool drawer = false;  // a cash-drawer opening: never re-printed, listed as what it is
  // Milliseconds since the Unix epoch; 0 when the step has not happened.
  int64_t arrived_ms = 0, printing_ms = 0, printed_ms = 0, acknowledged_ms = 0, failed_ms = 0, held_ms = 0;
  // Re-prints asked for by staff: beside the job's steps, never one of them, so they change neither
  // its verdict nor its place among the recent jobs.
  int64_t reprinted_ms = 0;
  int reprints = 0;
  std::string reprint_printer;  // where the last re-print went

  // The time of the job's last step.
  int64_t last_ms() const;
  bool operator==(const JournalEntry&) const = default;
};

// What a delivery of a job calls for, given the journal's entry for it (none: never seen).
enum class DeliveryVerdict {
  print,                // new, or failed before: print it
  print_again,          // the agent stopped between "printing" and "printed": the ticket may be out
  report_again,         // printed before: never again; tell the backend once more instead
};
DeliveryVerdict delivery_verdict(const std::optional<JournalEntry>& entry);

struct JournalOptions {
  size_t max_entries = 20'000;
  std::chrono::hours max_age{24 * 7};
  std::chrono::hours compact_every{24};
  // Appends after which the file is compacted even before a day has passed.
  size_t compact_after_appends = 100'000;
  std::function<int64_t()> now_ms;  // empty: the system clock
  // The printed tickets' bytes kept for re-printing (max_bytes 0: none).
  TicketLimits tickets;
  // How long `sync_soon` waits for a flush that another thread starts meanwhile.
  std::chrono::milliseconds shared_flush_wait{5};
};

class PrintJournal {
 public:
  // Reads (or creates) the journal at `path` and compacts it. `diagnostics` receives a line per
  // damage found (dropped records), for the program's own log. Fails only when the file cannot be
  // read or written at all; the caller then runs on the in-memory job memory alone.
  static Result<std::unique_ptr<PrintJournal>> open(const std::filesystem::path& path, JournalOptions options = {},
                                                    std::vector<std::string>* diagnostics = nullptr);
  ~PrintJournal();
  PrintJournal(const PrintJournal&) = delete;
  PrintJournal& operator=(const PrintJournal&) = delete;

  std::optional<JournalEntry> find(const std::string& key) const;

  // Each records one step. A step with `flush` is on disk when it returns; without, the next
  // `sync` (or flushed step) puts it there. A "printing" step must be on disk before the ticket's
  // bytes leave and a "printed" one before the backend hears of it; one flush may cover several.
  // After the first write failure the journal stops recording (the steps return that failure
  // once, then succeed quietly) and the agent goes on with its in-memory memory only.
  Result<void> arrived(const std::string& key, const std::string& label, JobSource source, bool drawer = false);
  Result<void> printing(const std::string& key, const std::string& printer, bool flush = true);
  Result<void> printed(const std::string& key, const std::string& printer, bool flush = true);
  Result<void> acknowledged(const std::string& key);
  Result<void> failed(const std::string& key, const std::string& text);
  // Waits for a printer of its role (`printer`, for `text`); on disk when it returns, so a kill
  // meanwhile leaves it for the next run.
  Result<void> held(const std::string& key, const std::string& printer, const std::string& text);
  // Jobs left waiting, oldest first: the next run prints them from their kept tickets.
  std::vector<JournalEntry> held_jobs() const;
  // A re-print of a printed job, on `printer`; its steps stay as they were.
  Result<void> reprinted(const std::string& key, const std::string& printer);
  // Keeps a printed ticket's bytes for re-printing. Its first failure is returned, later ones are
  // quiet; it never touches the journal's own recording.
  Result<void> keep_ticket(KeptTicket ticket);
  std::optional<KeptTicket> ticket(const std::string& key) const;
  const TicketStore& tickets() const { return *tickets_; }

  // Puts every step recorded so far on disk. Safe from any thread; other steps go on meanwhile.
  // One thread of the journal's own does the flushing, so flushes asked for together share one:
  // a flush covers every step recorded before it started.
  Result<void> sync();
  // `sync` in two halves, for a step whose disk round trip can overlap other work (a "printing"
  // mark while its printer is reached): the first starts the flush and returns at once, the
  // second waits until the steps recorded before the first are on disk.
  uint64_t start_sync();
  Result<void> finish_sync(uint64_t started);
  // `sync` for steps that need the disk soon but not this instant (a report to the backend): first
  // waits up to `shared_flush_wait` for a flush asked for by another thread, which on a busy
  // printer is the next ticket's "printing" mark, so the step costs no disk round trip of its own.
  Result<void> sync_soon();
  // The same for what was written up to `upto` (a `written()` taken after the step): a later flush
  // already covers it, so a line of reports behind a busy printer waits for no disk of its own.
  Result<void> sync_soon(uint64_t upto);
  // How far the file is written: a position to give `sync_soon`.
  uint64_t written() const;

  // Entries that reached an outcome (printed, acknowledged or failed), newest first.
  std::vector<JournalEntry> recent(size_t count) const;
  size_t size() const;
  bool recording() const;
  // Disk flushes done so far: how well the steps of many tickets share them.
  uint64_t flushes() const;
  // The time those flushes took together: one printer's tickets each wait for one, so this bounds
  // how many a lane can print in a second.
  std::chrono::nanoseconds flush_time() const;

 private:
  PrintJournal(std::filesystem::path path, JournalOptions options);
  int64_t now() const;
  Result<void> record(const std::string& key, bool flush, const std::function<void(JournalEntry&, int64_t)>& step);
  Result<void> compact_locked(int64_t now);
  Result<void> write_locked(const JournalEntry& entry, bool flush);
  void flush_when_asked();

  std::filesystem::path path_;
  JournalOptions options_;
  std::unique_ptr<TicketStore> tickets_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, JournalEntry> entries_;
  // Shared so a flush can run outside the lock while a compaction replaces the file.
  std::shared_ptr<platform::AppendFile> file_;
  bool recording_ = true;
  // Records written to the file so far, how many of them a flush has been asked to cover, and how
  // many a finished flush has put on disk.
  uint64_t appended_ = 0, asked_ = 0, durable_ = 0, flushes_ = 0;
  std::chrono::nanoseconds flush_time_{0};
  std::optional<Error> flush_failure_;  // for the first waiter to report
  bool stopping_ = false;
  std::condition_variable flush_asked_, flushed_;
  std::thread flusher_;  // started by the first flush asked for
  int64_t compacted_ms_ = 0;
  size_t appends_since_compaction_ = 0;
};

// The line staff see once the journal cannot be written: the agent goes on with its memory alone.
std::string journal_off_text(const Error& error);

// The folder beside the journal at `path` that holds its tickets.
std::filesystem::path tickets_folder_for(const std::filesystem::path& journal_path);

// One line of the file for `entry`, and the entry a line holds (nothing: torn or damaged).
std::string journal_line(const JournalEntry& entry);
std::optional<JournalEntry> parse_journal_line(std::string_view line);

}  // namespace tekura
