/*
 * Keeps the latest state of each print job in a map and mirrors it to a file of checksummed lines,
 * so a restart can tell what was printed. `open` replays the file, compacts it and only then
 * attaches the ticket store. The step methods go through `record`, which under the mutex changes
 * the map entry and then either appends a line or rewrites the file. Three counters tie callers to
 * the flusher thread: `appended_` counts lines written, `asked_` how far a flush is wanted, and
 * `durable_` how far the disk has them. A write failure clears `recording_`, after which steps do
 * nothing and waiters are released.
 */
#include "core/print_journal.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "common/crc32.hpp"
#include "common/files.hpp"
#include "common/json_strict.hpp"
#include "platform/durable_file.hpp"
#include "platform/system.hpp"

namespace tekura {
namespace {

// Positions match the enumerators' values, so both lists must change together. The words are also
// stored in the file: rename one and existing lines that use it no longer parse.
constexpr std::array<std::string_view, 3> kSources = {"stream", "claim", "pending"};
constexpr std::array<std::string_view, 6> kPhases = {"arrived", "printing", "printed", "acknowledged", "failed", "held"};

// The reverse of the name lookups: the index found becomes the enum value, which holds while the
// enumerators count up from 0 without gaps.
template <typename Enum, size_t N>
std::optional<Enum> enum_named(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<Enum>(i);
  return std::nullopt;
}

// Wall-clock time, because stamps are compared with those of earlier runs; a steady clock has no
// origin that lasts across restarts.
int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string_view job_source_name(JobSource source) { return kSources[static_cast<size_t>(source)]; }
std::string_view job_phase_name(JobPhase phase) { return kPhases[static_cast<size_t>(phase)]; }

// Steps that never happened are 0 and so lose to any real stamp: arrived 100, printing 150,
// printed 0 gives 150. `reprinted_ms` is left out, so a re-print neither prolongs an entry's life
// nor moves it in `recent`.
int64_t JournalEntry::last_ms() const {
  return std::max({arrived_ms, printing_ms, printed_ms, acknowledged_ms, failed_ms, held_ms});
}

// Decides from the last phase alone. An entry still at `arrived` prints normally, since the
// `printing` mark has to be on disk before any bytes go to the printer.
DeliveryVerdict delivery_verdict(const std::optional<JournalEntry>& entry) {
  if (!entry) return DeliveryVerdict::print;
  switch (entry->phase) {
    case JobPhase::printing:
      return DeliveryVerdict::print_again;
    case JobPhase::printed:
    case JobPhase::acknowledged:
      return DeliveryVerdict::report_again;
    case JobPhase::arrived:
    case JobPhase::failed:
    case JobPhase::held:  // nothing left: it waited for paper
      break;
  }
  return DeliveryVerdict::print;
}

std::string journal_line(const JournalEntry& e) {
  // These keys are written whatever their value, because `parse_journal_line` refuses a line that
  // lacks one. The keys added below are read back with defaults.
  json value = {{"k", e.key},           {"l", e.label},          {"s", job_source_name(e.source)},
                {"ph", job_phase_name(e.phase)}, {"p", e.printer}, {"m", e.failure},
                {"ta", e.arrived_ms},   {"tp", e.printing_ms},   {"td", e.printed_ms},
                {"tk", e.acknowledged_ms}, {"tf", e.failed_ms}};
  // Only when there are any, so most lines stay as short as before.
  if (e.held_ms > 0) value["th"] = e.held_ms;
  if (e.drawer) value["d"] = true;
  if (e.reprints > 0) {
    value["tr"] = e.reprinted_ms;
    value["nr"] = e.reprints;
    value["pr"] = e.reprint_printer;
  }
  // Invalid UTF-8 (a label straight from the backend) is replaced rather than refused.
  std::string body = value.dump(-1, ' ', false, json::error_handler_t::replace);
  // The sum covers the JSON without the newline and is padded to eight digits, so the body starts
  // at offset 9. The dump puts no raw line break in the body, which lets '\n' mark the end of a
  // record.
  return fmt::format("{:08x} {}\n", crc32(body), body);
}

// Takes a line without its newline. Whatever does not fit, from the checksum to an unknown phase
// name, gives nothing, so the caller can count it and read on.
std::optional<JournalEntry> parse_journal_line(std::string_view line) {
  // Ten is the least a record can have: eight digits, the space and one byte of body.
  if (line.size() < 10 || line[8] != ' ') return std::nullopt;
  uint32_t sum = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + 8, sum, 16);
  // `from_chars` stops quietly at the first character that is not a hex digit: "12zz5678" would
  // yield 0x12 after two characters. Checking the end refuses such a sum.
  if (ec != std::errc{} || end != line.data() + 8) return std::nullopt;
  std::string_view body = line.substr(9);
  if (crc32(body) != sum) return std::nullopt;
  auto value = parse_json_strict(body);
  if (!value || !value->is_object()) return std::nullopt;
  // `at` throws on a missing key, and both `get` and `value` throw on a wrong type; the handler
  // turns each into a refused line.
  try {
    JournalEntry e;
    e.key = value->at("k").get<std::string>();
    e.label = value->at("l").get<std::string>();
    auto source = enum_named<JobSource>(kSources, value->at("s").get<std::string>());
    auto phase = enum_named<JobPhase>(kPhases, value->at("ph").get<std::string>());
    if (!source || !phase || e.key.empty()) return std::nullopt;
    e.source = *source;
    e.phase = *phase;
    e.printer = value->at("p").get<std::string>();
    e.failure = value->at("m").get<std::string>();
    e.arrived_ms = value->at("ta").get<int64_t>();
    e.printing_ms = value->at("tp").get<int64_t>();
    e.printed_ms = value->at("td").get<int64_t>();
    e.acknowledged_ms = value->at("tk").get<int64_t>();
    e.failed_ms = value->at("tf").get<int64_t>();
    // Absent from the lines of journals written before re-prints were kept.
    e.reprinted_ms = value->value("tr", int64_t{0});
    e.held_ms = value->value("th", int64_t{0});
    e.drawer = value->value("d", false);
    e.reprints = value->value("nr", 0);
    e.reprint_printer = value->value("pr", std::string());
    return e;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

PrintJournal::PrintJournal(std::filesystem::path path, JournalOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

// The lock must be released before the join, because the flusher needs it to wake and finish. A
// flush already asked for is still carried out before the thread ends.
PrintJournal::~PrintJournal() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  flush_asked_.notify_all();
  if (flusher_.joinable()) flusher_.join();
}

int64_t PrintJournal::now() const { return options_.now_ms ? options_.now_ms() : system_now_ms(); }

Result<std::unique_ptr<PrintJournal>> PrintJournal::open(const std::filesystem::path& path, JournalOptions options,
                                                         std::vector<std::string>* diagnostics) {
  std::unique_ptr<PrintJournal> journal(new PrintJournal(path, std::move(options)));
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto text = read_whole_file(path);
    if (!text) return fail("no se pudo leer el diario de impresión", path_text(path));
    size_t damaged = 0;
    std::string_view rest = *text;
    // Each pass takes one line off the front. A damaged line costs just itself, since the search
    // for the next newline does not depend on its content.
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      if (end == std::string_view::npos) {
        // A record cut off by a crash while it was being written.
        if (diagnostics)
          diagnostics->push_back(fmt::format("Diario de impresión: último registro incompleto descartado ({} bytes)", rest.size()));
        break;
      }
      if (auto entry = parse_journal_line(rest.substr(0, end))) {
        // A later line of the same job replaces the earlier one, so the last step wins.
        // `std::move` is a mere cast here: the key is still intact when the map looks it up.
        journal->entries_[entry->key] = std::move(*entry);
      } else {
        ++damaged;
      }
      rest.remove_prefix(end + 1);
    }
    if (damaged > 0 && diagnostics)
      diagnostics->push_back(fmt::format("Diario de impresión: {} registros dañados descartados", damaged));
  }
  // Compacting also cuts a torn tail, so the next record starts on a line of its own.
  {
    // No other thread knows the journal yet; the lock is taken to meet the rule of
    // `compact_locked`.
    std::lock_guard lock(journal->mutex_);
    if (auto compacted = journal->compact_locked(journal->now()); !compacted) return std::unexpected(compacted.error());
  }
  // Once the journal's own folder is known to be writable: the tickets never create it.
  journal->tickets_ = std::make_unique<TicketStore>(tickets_folder_for(path), journal->options_.tickets,
                                                    [j = journal.get()] { return j->now(); }, diagnostics);
  // Handing over the pointer does not move the object, so the raw pointer in the ticket store's
  // clock stays valid.
  return journal;
}

// Needs `mutex_` held. Leaves the map and the file with the same entries, and a fresh append
// handle on the new file.
Result<void> PrintJournal::compact_locked(int64_t now) {
  // With the default of 168 hours the cut lies 604,800,000 ms before `now`; an entry exactly that
  // old is kept.
  const int64_t oldest = now - std::chrono::duration_cast<std::chrono::milliseconds>(options_.max_age).count();
  std::vector<const JournalEntry*> kept;
  kept.reserve(entries_.size());
  for (const auto& [key, entry] : entries_)
    if (entry.last_ms() >= oldest) kept.push_back(&entry);
  // Newest first, so that the resize below drops the oldest. The key settles equal times, as the
  // map's own order is unspecified.
  std::sort(kept.begin(), kept.end(), [](const JournalEntry* a, const JournalEntry* b) {
    return a->last_ms() != b->last_ms() ? a->last_ms() > b->last_ms() : a->key < b->key;
  });
  if (kept.size() > options_.max_entries) kept.resize(options_.max_entries);

  // Oldest first, so the file reads in the order things happened.
  std::string content;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) content += journal_line(**it);
  std::unordered_map<std::string, JournalEntry> survivors;
  // `kept` points into `entries_`, so the text and these copies must be finished before the map is
  // replaced.
  for (const auto* entry : kept) survivors.emplace(entry->key, *entry);
  entries_ = std::move(survivors);

  // Lets go of the old file before it is replaced. A flush under way holds a share of its own.
  file_.reset();
  if (auto written = platform::write_file_atomically(path_, content, 0600); !written)
    return fail("no se pudo escribir el diario de impresión", written.error().full_text());
  auto file = platform::open_append_file(path_);
  if (!file) return fail("no se pudo abrir el diario de impresión", file.error().full_text());
  file_ = std::move(*file);
  durable_ = appended_;  // the new file went to disk whole
  ++flushes_;
  // Restarts both triggers that `record` checks, the elapsed time and the number of appends.
  compacted_ms_ = now;
  appends_since_compaction_ = 0;
  return {};
}

// Needs `mutex_` held and `recording_` true, which is when `file_` is set.
Result<void> PrintJournal::write_locked(const JournalEntry& entry, bool flush) {
  auto written = file_->append(journal_line(entry), flush);
  if (!written) return fail("no se pudo escribir el diario de impresión", written.error().full_text());
  ++appended_;
  // A flush also covers earlier lines that were not flushed: with 7 appended and 4 durable, this
  // append makes both counters 8.
  if (flush) durable_ = appended_, ++flushes_;
  return {};
}

// The common path of the steps: stamp, change the entry, write it. The time is read once, so the
// entry and a compaction it triggers agree on it.
Result<void> PrintJournal::record(const std::string& key, bool flush,
                                  const std::function<void(JournalEntry&, int64_t)>& step) {
  std::lock_guard lock(mutex_);
  // Once recording is off, a step reports success and leaves the map untouched too.
  if (!recording_) return {};
  int64_t at = now();
  // Creates a default entry for an unknown key, so a step does not depend on `arrived` having come
  // first.
  JournalEntry& entry = entries_[key];
  entry.key = key;
  step(entry, at);
  // Either branch writes the step exactly once. Compacting replaces the map and leaves `entry`
  // dangling, so it must not be used after this.
  auto result = [&]() -> Result<void> {
    bool due = at - compacted_ms_ >= std::chrono::duration_cast<std::chrono::milliseconds>(options_.compact_every).count() ||
               ++appends_since_compaction_ >= options_.compact_after_appends;
    // The compacted file already holds this step, flushed with the rest.
    if (due) return compact_locked(at);
    return write_locked(entry, flush);
  }();
  if (!result) {
    // This call returns the error; later steps leave at the check above and stay quiet.
    recording_ = false;
    file_.reset();
  }
  // Whoever waits for the disk: this step flushed everything, or the journal stopped recording.
  if (flush || !result || durable_ == appended_) flushed_.notify_all();
  return result;
}

Result<void> PrintJournal::arrived(const std::string& key, const std::string& label, JobSource source, bool drawer) {
  // Not flushed, because losing it changes nothing: no entry and an `arrived` entry both lead to
  // the verdict `print`. A repeated delivery resets the phase but keeps the older stamps.
  return record(key, false, [&](JournalEntry& e, int64_t at) {
    e.label = label;
    e.source = source;
    e.drawer = drawer;
    e.phase = JobPhase::arrived;
    e.arrived_ms = at;
  });
}

Result<void> PrintJournal::printing(const std::string& key, const std::string& printer, bool flush) {
  return record(key, flush, [&](JournalEntry& e, int64_t at) {
    e.phase = JobPhase::printing;
    e.printer = printer;
    e.printing_ms = at;
  });
}

Result<void> PrintJournal::printed(const std::string& key, const std::string& printer, bool flush) {
  return record(key, flush, [&](JournalEntry& e, int64_t at) {
    e.phase = JobPhase::printed;
    e.printer = printer;
    e.printed_ms = at;
  });
}

Result<void> PrintJournal::acknowledged(const std::string& key) {
  // Not flushed either: if it is lost, the entry still says `printed`, which gives the same
  // verdict, `report_again`.
  return record(key, false, [&](JournalEntry& e, int64_t at) {
    e.phase = JobPhase::acknowledged;
    e.acknowledged_ms = at;
  });
}

Result<void> PrintJournal::failed(const std::string& key, const std::string& text) {
  // Flushed, so a restart finds `failed` and prints normally instead of finding `printing` and
  // taking the ticket for one that may be out.
  return record(key, true, [&](JournalEntry& e, int64_t at) {
    e.phase = JobPhase::failed;
    e.failure = text;
    e.failed_ms = at;
  });
}

Result<void> PrintJournal::held(const std::string& key, const std::string& printer, const std::string& text) {
  return record(key, true, [&](JournalEntry& e, int64_t at) {
    e.phase = JobPhase::held;
    e.printer = printer;
    e.failure = text;
    e.held_ms = at;
  });
}

std::vector<JournalEntry> PrintJournal::held_jobs() const {
  std::vector<JournalEntry> out;
  {
    // Copies under the lock and sorts after it, so recording is not held up by the sort.
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : entries_)
      if (entry.phase == JobPhase::held) out.push_back(entry);
  }
  std::sort(out.begin(), out.end(), [](const JournalEntry& a, const JournalEntry& b) {
    return a.held_ms != b.held_ms ? a.held_ms < b.held_ms : a.key < b.key;
  });
  return out;
}

Result<void> PrintJournal::reprinted(const std::string& key, const std::string& printer) {
  // A job the journal has forgotten (its ticket outlived it) gets no entry back: made up from the
  // re-print alone it would read as a job that arrived and never printed.
  if (!find(key)) return {};
  return record(key, false, [&](JournalEntry& e, int64_t at) {
    e.reprinted_ms = at;
    e.reprints += 1;
    e.reprint_printer = printer;
  });
}

Result<void> PrintJournal::keep_ticket(KeptTicket ticket) { return tickets_->keep(std::move(ticket)); }

std::optional<KeptTicket> PrintJournal::ticket(const std::string& key) const { return tickets_->find(key); }

std::filesystem::path tickets_folder_for(const std::filesystem::path& journal_path) {
  // For "a/journal.log" this gives "a/journal_tickets": the extension goes, the folder stays.
  auto name = journal_path.stem();
  name += "_tickets";
  return journal_path.parent_path() / name;
}

Result<void> PrintJournal::sync() { return finish_sync(start_sync()); }

// Returns the position to wait for. `asked_` cannot go backwards, as `appended_` only grows.
uint64_t PrintJournal::start_sync() {
  std::lock_guard lock(mutex_);
  if (!recording_ || durable_ >= appended_) return appended_;
  asked_ = appended_;
  // Started under the lock, so two callers cannot both create the thread.
  if (!flusher_.joinable()) flusher_ = std::thread([this] {
      platform::set_thread_name("tekura-journal");
      flush_when_asked();
    });
  flush_asked_.notify_one();
  return appended_;
}

Result<void> PrintJournal::finish_sync(uint64_t started) {
  std::unique_lock lock(mutex_);
  // With `started` at 12 and 9 lines durable, this waits until a flush or a compaction reaches 12.
  // The end of recording also ends the wait, since nothing would raise the counter any more.
  flushed_.wait(lock, [&] { return !recording_ || durable_ >= started; });
  // Taken out on reading, so one waiter reports the failure and the rest return success.
  if (flush_failure_) {
    Error failure = std::move(*flush_failure_);
    flush_failure_.reset();
    return std::unexpected(std::move(failure));
  }
  return {};
}

Result<void> PrintJournal::sync_soon() { return sync_soon(written()); }

Result<void> PrintJournal::sync_soon(uint64_t upto) {
  {
    std::unique_lock lock(mutex_);
    // Gives up after the wait or on a stored failure. Both fall through to `sync`, which asks for
    // a flush of its own or hands out that failure; the lock's scope ends first because `sync`
    // locks again.
    if (flushed_.wait_for(lock, options_.shared_flush_wait, [&] { return !recording_ || durable_ >= upto; }) &&
        !flush_failure_)
      return {};
  }
  return sync();
}

uint64_t PrintJournal::written() const {
  std::lock_guard lock(mutex_);
  return appended_;
}

// Body of the flusher thread. It holds the lock except during the disk flush itself, so steps can
// be recorded meanwhile.
void PrintJournal::flush_when_asked() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // After a failure the second condition stays false, so the thread sleeps until the destructor
    // wakes it.
    flush_asked_.wait(lock, [&] { return stopping_ || (recording_ && asked_ > durable_); });
    if (!recording_ || asked_ <= durable_) return;  // stopping, with nothing left to flush
    // Everything written so far, not only what was asked: steps recorded meanwhile ride along.
    const uint64_t covers = appended_;
    // A share of the handle keeps the file open even if a compaction resets `file_` while the lock
    // is released.
    std::shared_ptr<platform::AppendFile> file = file_;
    lock.unlock();
    // A compaction meanwhile flushed its own file whole; flushing the one it replaced does no harm.
    const auto started = std::chrono::steady_clock::now();
    // An empty append with the flush flag adds no record; it just forces out what was written
    // before.
    auto flushed = file->append({}, true);
    const auto took = std::chrono::steady_clock::now() - started;
    // Let go of the file before taking the lock: a compaction waiting under the lock to rename over
    // it could not on Windows while any handle to it is open.
    file.reset();
    lock.lock();
    if (flushed) {
      // The counter may have passed `covers` while the lock was released: if a compaction raised
      // it to 14 and this flush covered 10, it must stay 14.
      durable_ = std::max(durable_, covers);
      ++flushes_;
      flush_time_ += std::chrono::duration_cast<std::chrono::nanoseconds>(took);
    } else if (recording_) {
      // Reached only if no step has already turned recording off, so a failure that `record`
      // returned is not reported a second time.
      recording_ = false;
      file_.reset();
      flush_failure_ = Error("no se pudo escribir el diario de impresión", flushed.error().full_text());
    }
    // Wakes everyone, because the waiters want different positions and each checks its own.
    flushed_.notify_all();
  }
}

std::optional<JournalEntry> PrintJournal::find(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::vector<JournalEntry> PrintJournal::recent(size_t count) const {
  std::vector<JournalEntry> out;
  {
    std::lock_guard lock(mutex_);
    // Unfinished jobs are skipped; held ones are listed along with the printed, acknowledged and
    // failed.
    for (const auto& [key, entry] : entries_)
      if (entry.phase != JobPhase::arrived && entry.phase != JobPhase::printing)
        out.push_back(entry);
  }
  auto newer = [](const JournalEntry& a, const JournalEntry& b) {
    return a.last_ms() != b.last_ms() ? a.last_ms() > b.last_ms() : a.key > b.key;
  };
  // Keeps the sort's middle within the list: asking for 50 when 8 entries qualify gives 8.
  size_t n = std::min(count, out.size());
  std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), newer);
  out.resize(n);
  return out;
}

size_t PrintJournal::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

uint64_t PrintJournal::flushes() const {
  std::lock_guard lock(mutex_);
  return flushes_;
}

std::chrono::nanoseconds PrintJournal::flush_time() const {
  std::lock_guard lock(mutex_);
  return flush_time_;
}

bool PrintJournal::recording() const {
  std::lock_guard lock(mutex_);
  return recording_;
}

std::string journal_off_text(const Error& error) {
  return "Diario de impresión desactivado: " + error.full_text() + ". Se sigue solo con la memoria de pedidos.";
}

}  // namespace tekura
