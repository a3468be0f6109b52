/*
 * Checks the print journal, a file of one line per record that tells, after a restart, how far
 * each job got. The job's last step decides, through delivery_verdict, what happens when the same
 * job is delivered again. Several tests write in an inner scope, let the journal close and open
 * the same path again, because what survives on disk is what counts. The others cover flushes
 * shared between threads, and a journal that can no longer write.
 */
#include "core/print_journal.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "common/files.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kDay = 24 * 3600 * 1000;

// A clock moved by hand, so ages and order do not depend on real time. The options it returns
// capture a pointer to this object, so it must outlive the journal and must not be moved or copied
// in its place; the tests declare it before the journal, which makes it the later one to be
// destroyed.
struct Clock {
  int64_t ms = 1'700'000'000'000;
  JournalOptions options(JournalOptions base = {}) {
    base.now_ms = [this] { return ms; };
    return base;
  }
};

JournalEntry entry_in(JobPhase phase) {
  JournalEntry e;
  e.key = "k";
  e.phase = phase;
  return e;
}

TEST(DeliveryVerdict, FollowsTheJobsLastStep) {
  struct Case {
    std::optional<JournalEntry> entry;
    DeliveryVerdict verdict;
  };
  // What matters is whether a ticket may have come out. Before printing starts, or after a
  // failure, the job is simply printed. A last step of printing leaves the question open, so it
  // has a verdict of its own. Once printed, the job is only reported, which avoids a second
  // ticket.
  const Case cases[] = {
      {std::nullopt, DeliveryVerdict::print},
      {entry_in(JobPhase::arrived), DeliveryVerdict::print},
      {entry_in(JobPhase::failed), DeliveryVerdict::print},
      {entry_in(JobPhase::printing), DeliveryVerdict::print_again},
      {entry_in(JobPhase::printed), DeliveryVerdict::report_again},
      {entry_in(JobPhase::acknowledged), DeliveryVerdict::report_again},
      {entry_in(JobPhase::held), DeliveryVerdict::print},  // it waited for paper: nothing left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry ? std::string(job_phase_name(c.entry->phase)) : "none");
    EXPECT_EQ(delivery_verdict(c.entry), c.verdict);
  }
}

TEST(PrintJournal, EveryStepOutlivesTheProcessAndRecentListsOutcomesNewestFirst) {
  testing::TempFolder folder;
  Clock clock;
  auto path = folder.path() / "tekura_journal.log";
  {
    // With T as the starting time, a is printed at T+10, b fails at T+20, d is printed at T+30 and
    // e is held at T+40. The order of the recent list and the 10 ms differences checked below rest
    // on these clock moves.
    auto journal = *PrintJournal::open(path, clock.options());
    ASSERT_TRUE(journal->arrived("a", "#1", JobSource::stream));
    ASSERT_TRUE(journal->printing("a", "Cocina"));
    clock.ms += 10;
    ASSERT_TRUE(journal->printed("a", "Cocina"));
    ASSERT_TRUE(journal->arrived("b", "#2 «Señal»", JobSource::claim));
    clock.ms += 10;
    ASSERT_TRUE(journal->failed("b", "Error enviando datos a '127.0.0.1:9': Connection reset by peer"));
    ASSERT_TRUE(journal->arrived("c", "#3", JobSource::pending_list));
    ASSERT_TRUE(journal->printing("c", "Barra"));
    clock.ms += 10;
    ASSERT_TRUE(journal->arrived("d", "#4", JobSource::stream));
    ASSERT_TRUE(journal->printing("d", "Barra"));
    ASSERT_TRUE(journal->printed("d", "Barra"));
    ASSERT_TRUE(journal->acknowledged("d"));
    ASSERT_TRUE(journal->arrived("e", "#5", JobSource::stream));
    clock.ms += 10;
    ASSERT_TRUE(journal->held("e", "Cocina", "Sin papel"));
  }
  std::vector<std::string> damage;
  auto journal = *PrintJournal::open(path, clock.options(), &damage);
  EXPECT_TRUE(damage.empty());
  EXPECT_EQ(journal->size(), 5u);
  auto held = journal->held_jobs();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].key, "e");
  EXPECT_EQ(held[0].printer, "Cocina");
  EXPECT_EQ(held[0].failure, "Sin papel");
  EXPECT_EQ(held[0].held_ms - held[0].arrived_ms, 10);
  auto a = journal->find("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->phase, JobPhase::printed);
  EXPECT_EQ(a->printer, "Cocina");
  EXPECT_EQ(a->printed_ms - a->printing_ms, 10);
  EXPECT_EQ(journal->find("b")->label, "#2 «Señal»");
  EXPECT_EQ(journal->find("b")->source, JobSource::claim);
  EXPECT_EQ(journal->find("c")->phase, JobPhase::printing);
  EXPECT_EQ(journal->find("c")->source, JobSource::pending_list);
  std::vector<std::string> keys;
  for (const auto& e : journal->recent(10)) keys.push_back(e.key);
  // "c" has no outcome yet; "e" waits for paper, which the list shows as such.
  EXPECT_EQ(keys, (std::vector<std::string>{"e", "d", "b", "a"}));
  EXPECT_EQ(journal->recent(2).size(), 2u);
}

// Lanes flush their marks at once from several threads and one thread of the journal does the
// flushing: every step a flush was asked for is there afterwards, and no caller is left waiting.
TEST(PrintJournal, FlushesAskedTogetherAllReturnWithEveryStepKept) {
  testing::TempFolder folder;
  auto path = folder.path() / "tekura_journal.log";
  constexpr int kLanes = 4, kJobs = 150;
  {
    auto journal = *PrintJournal::open(path);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane)
      lanes.emplace_back([&, lane] {
        for (int i = 0; i < kJobs; ++i) {
          std::string key = std::to_string(lane) + "-" + std::to_string(i);
          ASSERT_TRUE(journal->arrived(key, "#" + key, JobSource::claim));
          // Passing false leaves the flush to the caller. start_sync returns a number standing for
          // the flush asked for, and finish_sync waits for it, so a lane could do other work
          // between the two calls.
          ASSERT_TRUE(journal->printing(key, "Cocina", false));
          uint64_t started = journal->start_sync();
          ASSERT_TRUE(journal->finish_sync(started));
          ASSERT_TRUE(journal->printed(key, "Cocina", false));
          if (i % 2) {
            ASSERT_TRUE(journal->sync_soon());
          }
        }
      });
    for (auto& lane : lanes) lane.join();
  }
  auto journal = *PrintJournal::open(path);
  // Four lanes of 150 jobs give 600 distinct keys. The job looked up in each lane is number 149,
  // which is odd, so its printed mark is one that sync_soon was called for.
  EXPECT_EQ(journal->size(), static_cast<size_t>(kLanes * kJobs));
  for (int lane = 0; lane < kLanes; ++lane) EXPECT_EQ(journal->find(std::to_string(lane) + "-" + std::to_string(kJobs - 1))->phase, JobPhase::printed);
}

// A step that needs the disk soon rides on the next flush anyone asks for, and never waits out
// its whole allowance for one that comes.
TEST(PrintJournal, AStepFlushedSoonRidesOnAnotherThreadsFlush) {
  testing::TempFolder folder;
  JournalOptions patient;
  // Ten minutes is far beyond the 30 seconds allowed below, so the report can be ready in time
  // only by sharing the flush made by sync.
  patient.shared_flush_wait = 10min;
  auto journal = *PrintJournal::open(folder.path() / "tekura_journal.log", patient);
  ASSERT_TRUE(journal->printed("a", "Cocina", false));
  // A future from std::async waits for its task when destroyed. It is declared after the journal,
  // so that wait is over before the journal goes away.
  auto report = std::async(std::launch::async, [&] { return journal->sync_soon(); });
  // Gives the other thread time to be waiting in sync_soon before the flush is asked for.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(journal->printing("b", "Cocina", false));
  ASSERT_TRUE(journal->sync());
  ASSERT_EQ(report.wait_for(30s), std::future_status::ready) << "the report waited for a flush of its own";
  EXPECT_TRUE(report.get());
}

// A power cut can tear the last record; a disk fault can damage any. Either costs that record only,
// and the journal goes on writing whole lines after it.
TEST(PrintJournal, DamagedRecordsAreDroppedAndTheRestKept) {
  struct Case {
    const char* damage;
    std::function<void(std::string&)> spoil;
    std::string diagnostic;
  };
  // The torn case appends 30 characters of a valid line with no line break. The changed byte turns
  // "#1" into "#7", which is still well-formed JSON, so only a check on the record's content can
  // notice it. That case loses job "one", so only "two" and "three" are looked up afterwards.
  const Case cases[] = {
      {"torn last record", [](std::string& text) { text += journal_line(entry_in(JobPhase::printed)).substr(0, 30); },
       "último registro incompleto"},
      {"garbage in the middle", [](std::string& text) { text.insert(text.find('\n') + 1, "\x01\xff garbage {\"k\":\n"); },
       "1 registros dañados"},
      {"a changed byte", [](std::string& text) { text[text.find("\"#1\"") + 2] = '7'; }, "1 registros dañados"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    testing::TempFolder folder;
    Clock clock;
    auto path = folder.path() / "tekura_journal.log";
    {
      auto journal = *PrintJournal::open(path, clock.options());
      ASSERT_TRUE(journal->arrived("one", "#1", JobSource::stream));
      ASSERT_TRUE(journal->arrived("two", "#2", JobSource::stream));
      ASSERT_TRUE(journal->arrived("three", "#3", JobSource::stream));
    }
    auto text = *read_whole_file(path);
    c.spoil(text);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    std::vector<std::string> damage;
    {
      auto journal = PrintJournal::open(path, clock.options(), &damage);
      ASSERT_TRUE(journal);
      ASSERT_EQ(damage.size(), 1u);
      EXPECT_NE(damage[0].find(c.diagnostic), std::string::npos) << damage[0];
      EXPECT_TRUE((*journal)->find("two"));
      EXPECT_TRUE((*journal)->find("three"));
      // Were the torn piece still at the end of the file, this record would be joined to it and
      // lost as well. The next opening, with no damage reported and "two" printed, shows that it
      // was not.
      ASSERT_TRUE((*journal)->printed("two", "Cocina"));
    }
    damage.clear();
    auto again = *PrintJournal::open(path, clock.options(), &damage);
    // The message after << is evaluated only when the expectation fails, so an empty list is not
    // indexed.
    EXPECT_TRUE(damage.empty()) << damage[0];
    EXPECT_EQ(again->find("two")->phase, JobPhase::printed);
  }
}

TEST(PrintJournal, StaysWithinItsAgeAndCountLimits) {
  testing::TempFolder folder;
  Clock clock;
  auto path = folder.path() / "tekura_journal.log";
  JournalOptions limits;
  limits.max_entries = 3;
  {
    JournalOptions no_daily_compaction = limits;
    // A thousand days, so the eight-day jump below does not set off a timed compaction and the old
    // entries are left for the next opening.
    no_daily_compaction.compact_every = 24h * 1000;
    auto journal = *PrintJournal::open(path, clock.options(no_daily_compaction));
    ASSERT_TRUE(journal->arrived("old", "#0", JobSource::stream));
    clock.ms += 8 * kDay;
    for (const char* key : {"k1", "k2", "k3", "k4"}) {
      // Each key gets its own millisecond, which makes k2, k3 and k4 clearly the newest three.
      clock.ms += 1;
      ASSERT_TRUE(journal->arrived(key, key, JobSource::stream));
    }
  }
  // Opening compacts: past seven days or beyond the newest three, gone.
  auto journal = *PrintJournal::open(path, clock.options(limits));
  EXPECT_EQ(journal->size(), 3u);
  EXPECT_FALSE(journal->find("old"));
  EXPECT_FALSE(journal->find("k1"));
  EXPECT_TRUE(journal->find("k4"));

  // A day later the next step compacts again, without a restart.
  clock.ms += 8 * kDay;
  // The jump puts k2 to k4 past the age limit and leaves only k5. The single line break counted
  // below shows that the file itself was rewritten, not just the entries in memory.
  ASSERT_TRUE(journal->arrived("k5", "k5", JobSource::stream));
  EXPECT_EQ(journal->size(), 1u);
  auto text = *read_whole_file(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(PrintJournal, AJournalThatCannotBeWrittenSaysSoOnceAndThenStaysQuiet) {
  testing::TempFolder folder;
  EXPECT_FALSE(PrintJournal::open(folder.path() / "missing" / "tekura_journal.log"));

  auto inner = folder.path() / "inner";
  std::filesystem::create_directories(inner);
  Clock clock;
  JournalOptions often;
  // The arrived step is the first append and printing the second, so compaction falls on the step
  // taken after the folder is gone. An append alone would not show the fault, since POSIX systems
  // let an open file be written after its name is removed.
  often.compact_after_appends = 2;
  auto journal = *PrintJournal::open(inner / "tekura_journal.log", clock.options(often));
  ASSERT_TRUE(journal->arrived("a", "#1", JobSource::stream));
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps a folder whose file is open, so the fault cannot be made this way";
#endif
  // The folder goes away: the next compaction cannot write its file.
  std::filesystem::remove_all(inner);
  uint64_t asked_before = journal->start_sync();
  auto failed = journal->printing("a", "Cocina");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no se pudo escribir el diario de impresión");
  EXPECT_FALSE(journal->recording());
  // Having reported the fault once, the journal answers later steps with success, so callers can
  // go on printing; recording() is what tells that nothing is kept any more.
  EXPECT_TRUE(journal->printed("a", "Cocina"));
  // A flush asked for before the journal stopped still returns, quietly: the failure was told.
  EXPECT_TRUE(journal->finish_sync(asked_before));
  EXPECT_TRUE(journal->sync_soon());
}

}  // namespace
}  // namespace tekura
