// The printed tickets kept beside the journal for re-printing: what outlives a restart, the age and
// size bounds, damaged files, and a disk that refuses them (which must never touch the journal).
#include "core/print_journal.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "common/crc32.hpp"
#include "common/files.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kHour = 3600 * 1000;

struct Clock {
  int64_t ms = 1'700'000'000'000;
  JournalOptions options(TicketLimits tickets = {}) {
    JournalOptions o;
    o.now_ms = [this] { return ms; };
    o.tickets = tickets;
    return o;
  }
};

KeptTicket ticket(const std::string& key, std::string bytes) {
  return KeptTicket{key, "#" + key, "Cocina", "127.0.0.1:9100", "cocina", "", "comanda", 0, std::move(bytes)};
}

TEST(TicketStore, KeptTicketsOutliveTheProcessOwnerOnlyAndBesideTheJournal) {
  testing::TempFolder folder;
  Clock clock;
  auto path = folder.path() / "tekura_journal.log";
  // Every byte value, a NUL and a line feed among them: the bytes are the printer's, not text.
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  {
    auto journal = *PrintJournal::open(path, clock.options());
    ASSERT_TRUE(journal->keep_ticket(ticket("a", "first copy")));
    ASSERT_TRUE(journal->keep_ticket(ticket("b/../../x", "\x1b" "E\x01Hola\n")));
    ASSERT_TRUE(journal->keep_ticket(ticket("a", all_bytes)));
  }
  auto journal = *PrintJournal::open(path, clock.options());
  auto a = journal->ticket("a");
  ASSERT_TRUE(a);
  KeptTicket expected = ticket("a", all_bytes);  // the copy kept last
  expected.kept_ms = clock.ms;
  EXPECT_EQ(*a, expected);
  auto b = journal->ticket("b/../../x");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->bytes, "\x1b" "E\x01Hola\n");
  EXPECT_FALSE(journal->ticket("c"));

  // A key never names a file: the folder holds the one segment, owner-only.
  const auto tickets = folder.path() / "tekura_journal_tickets";
  EXPECT_EQ(journal->tickets().folder(), tickets);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tickets)) {
    ++files;
    EXPECT_EQ(entry.path().filename().string(), ticket_segment_name(1));
#ifndef _WIN32
    EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  }
  EXPECT_EQ(files, 1u);
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(tickets).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
#endif
  // A later process appends to a segment of its own, never after what an earlier one may have torn.
  ASSERT_TRUE(journal->keep_ticket(ticket("c", "x")));
  EXPECT_TRUE(std::filesystem::exists(tickets / ticket_segment_name(2)));
}

// Each case keeps tickets (key, size, hours later) under some bounds, then says which are found.
TEST(TicketStore, StaysWithinItsAgeAndSizeOldestFirst) {
  struct Keep {
    std::string key;
    size_t size;
    int64_t hours_later = 0;
  };
  struct Case {
    std::string name;
    TicketLimits limits;
    std::vector<Keep> keeps;
    int64_t hours_before_reading;
    std::vector<std::string> found, gone;
  };
  // A ticket's file is its bytes plus a header of about 150 bytes.
  const Case cases[] = {
      {"past its age", {24h, 1 << 20}, {{"a", 100}, {"b", 100, 2}}, 23, {"b"}, {"a"}},
      {"room made by the oldest", {24h, 1000}, {{"a", 300}, {"b", 300}, {"c", 300}}, 0, {"b", "c"}, {"a"}},
      {"a key kept again replaces its ticket", {24h, 1000}, {{"a", 300}, {"a", 300}, {"b", 300}}, 0, {"a", "b"}, {}},
      {"larger than everything allowed", {24h, 1000}, {{"a", 300}, {"huge", 2000}}, 0, {"a"}, {"huge"}},
      {"nothing allowed", {24h, 0}, {{"a", 10}}, 0, {}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    Clock clock;
    auto journal = *PrintJournal::open(folder.path() / "tekura_journal.log", clock.options(c.limits));
    for (const auto& keep : c.keeps) {
      clock.ms += keep.hours_later * kHour;
      ASSERT_TRUE(journal->keep_ticket(ticket(keep.key, std::string(keep.size, 'x'))));
    }
    clock.ms += c.hours_before_reading * kHour;
    for (const auto& key : c.found) EXPECT_TRUE(journal->ticket(key)) << key;
    for (const auto& key : c.gone) EXPECT_FALSE(journal->ticket(key)) << key;
    EXPECT_LE(journal->tickets().bytes_held(), c.limits.max_bytes);
    uint64_t on_disk = 0;
    for (const auto& entry : std::filesystem::directory_iterator(journal->tickets().folder())) on_disk += entry.file_size();
    EXPECT_EQ(on_disk, journal->tickets().bytes_held());
  }
}

TEST(TicketStore, OpeningDropsDamagedRecordsStrayFilesOutdatedSegmentsAndNarrowerBounds) {
  testing::TempFolder folder;
  Clock clock;
  auto path = folder.path() / "tekura_journal.log";
  const auto tickets = folder.path() / "tekura_journal_tickets";
  auto keep_all = [&](std::initializer_list<const char*> keys) {
    auto journal = *PrintJournal::open(path, clock.options());
    for (const char* key : keys) ASSERT_TRUE(journal->keep_ticket(ticket(key, std::string(400, 'x'))));
  };
  keep_all({"old"});  // segment 1
  clock.ms += 20 * kHour;
  keep_all({"kept1", "flipped", "kept2", "torn"});  // segment 2
  const auto second = tickets / ticket_segment_name(2);
  std::string content = *read_whole_file(second);
  // A bad sector in one ticket's bytes: the records after it still read.
  size_t flipped_bytes = content.find('\n', content.find("\"flipped\"")) + 1;
  content[flipped_bytes + 399] = 'y';
  content.resize(content.size() - 5);  // a power cut while the last ticket was written
  std::ofstream(second, std::ios::binary | std::ios::trunc) << content;
  std::ofstream(tickets / ticket_segment_name(7), std::ios::binary) << "?";  // a header nobody can read
  // Stray files: a ticket of the older one-file-per-ticket layout, a temporary file.
  std::ofstream(tickets / "0123456789abcdef0123456789abcdef.tkt") << "x";
  std::ofstream(tickets / (ticket_segment_name(3) + ".part")) << "x";

  clock.ms += 5 * kHour;  // "old" is now 25 hours old
  std::vector<std::string> diagnostics;
  {
    auto journal = *PrintJournal::open(path, clock.options(), &diagnostics);
    EXPECT_EQ(diagnostics, std::vector<std::string>{"Tickets guardados: 3 registros dañados descartados"});
    for (const char* key : {"old", "flipped", "torn"}) EXPECT_FALSE(journal->ticket(key)) << key;
    for (const char* key : {"kept1", "kept2"}) EXPECT_TRUE(journal->ticket(key)) << key;
    EXPECT_EQ(journal->tickets().count(), 2u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tickets)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{ticket_segment_name(2)});
    EXPECT_EQ(journal->tickets().bytes_held(), content.size());
    // The next segment is numbered past every one seen, the unreadable one included.
    ASSERT_TRUE(journal->keep_ticket(ticket("newest", std::string(400, 'x'))));
    EXPECT_TRUE(std::filesystem::exists(tickets / ticket_segment_name(8)));
  }
  // An allowance made smaller since: whole segments go, oldest first.
  const auto newest_size = std::filesystem::file_size(tickets / ticket_segment_name(8));
  auto journal = *PrintJournal::open(path, clock.options({24h, newest_size}));
  EXPECT_FALSE(journal->ticket("kept1"));
  EXPECT_TRUE(journal->ticket("newest"));
  EXPECT_FALSE(std::filesystem::exists(second));
}

// Tickets each over half the allowance: every new one makes room by dropping the segment still
// being written, which must be closed first; the newest stays readable, now and after a restart.
TEST(TicketStore, TicketsOverHalfTheAllowanceReplaceTheSegmentBeingWritten) {
  testing::TempFolder folder;
  Clock clock;
  auto path = folder.path() / "tekura_journal.log";
  const uint64_t allowance = 10'000;
  {
    auto journal = *PrintJournal::open(path, clock.options({24h, allowance}));
    for (const char* key : {"a", "b", "c"}) {
      const std::string bytes(6'000, key[0]);
      ASSERT_TRUE(journal->keep_ticket(ticket(key, bytes))) << key;
      auto kept = journal->ticket(key);
      ASSERT_TRUE(kept) << key;
      EXPECT_EQ(kept->bytes, bytes);
      EXPECT_LE(journal->tickets().bytes_held(), allowance);
    }
    EXPECT_FALSE(journal->ticket("a"));
    EXPECT_FALSE(journal->ticket("b"));
  }
  auto journal = *PrintJournal::open(path, clock.options({24h, allowance}));
  ASSERT_TRUE(journal->ticket("c"));
  EXPECT_EQ(journal->ticket("c")->bytes, std::string(6'000, 'c'));
  EXPECT_EQ(journal->tickets().count(), 1u);
}

// What sits in the tickets folder is read only as far as the allowance goes: a huge file, or a link
// to one, costs nothing at start; and a ticket dated ahead of the clock (set back since) ages out
// instead of staying, with every segment after it, for as long as it is ahead.
TEST(TicketStore, HugeSegmentsAndLinksAreNotReadAndAFutureDateStillAgesOut) {
  testing::TempFolder folder;
  Clock clock;
  auto path = folder.path() / "tekura_journal.log";
  const auto tickets = folder.path() / "tekura_journal_tickets";
  clock.ms += 48 * kHour;
  { ASSERT_TRUE((*PrintJournal::open(path, clock.options()))->keep_ticket(ticket("ahead", "x"))); }  // segment 1
  clock.ms -= 48 * kHour;
  const auto big = folder.path() / "grande.bin";
  for (const auto& file : {big, tickets / ticket_segment_name(2)}) {
    std::ofstream(file, std::ios::binary) << "x";
    std::filesystem::resize_file(file, 1ull << 30);  // sparse: no disk, but a gigabyte to whoever reads it
  }
#ifndef _WIN32
  std::filesystem::create_symlink(big, tickets / ticket_segment_name(3));
#endif
  {
    auto journal = *PrintJournal::open(path, clock.options());
    EXPECT_TRUE(journal->ticket("ahead"));
    EXPECT_FALSE(std::filesystem::exists(tickets / ticket_segment_name(2)));
    EXPECT_FALSE(std::filesystem::is_symlink(tickets / ticket_segment_name(3)));
    EXPECT_EQ(std::filesystem::file_size(big), 1ull << 30) << "the link's target is not ours to remove";
    EXPECT_LT(journal->tickets().bytes_held(), 1000u);
    ASSERT_TRUE(journal->keep_ticket(ticket("now", "y")));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(tickets / ticket_segment_name(3))));
  }
  clock.ms += 25 * kHour;
  auto journal = *PrintJournal::open(path, clock.options());
  ASSERT_TRUE(journal->keep_ticket(ticket("later", "z")));
  EXPECT_FALSE(journal->ticket("ahead"));
  EXPECT_FALSE(journal->ticket("now"));
  EXPECT_FALSE(std::filesystem::exists(tickets / ticket_segment_name(1)));
}

// No disk for tickets: the first failure is told once, later ones are quiet, and the journal's own
// steps go on recording.
TEST(TicketStore, ADiskThatRefusesTicketsNeverStopsTheJournal) {
  struct Case {
    std::string name;
    bool in_the_way_before_opening;
  };
  for (const Case& c : {Case{"folder cannot be made", true}, Case{"file cannot be written", false}}) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    Clock clock;
    auto path = folder.path() / "tekura_journal.log";
    const auto tickets = folder.path() / "tekura_journal_tickets";
    if (c.in_the_way_before_opening) std::ofstream(tickets) << "not a folder";
    auto journal = *PrintJournal::open(path, clock.options());
    if (!c.in_the_way_before_opening) {
      std::filesystem::remove_all(tickets);
      std::ofstream(tickets) << "not a folder";
    }
    auto first = journal->keep_ticket(ticket("a", "bytes"));
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().message.find("ticket"), std::string::npos) << first.error().message;
    EXPECT_TRUE(journal->keep_ticket(ticket("b", "bytes")));
    EXPECT_FALSE(journal->ticket("a"));
    ASSERT_TRUE(journal->arrived("a", "#1", JobSource::stream));
    ASSERT_TRUE(journal->printed("a", "Cocina"));
    EXPECT_TRUE(journal->recording());
  }
}

// A re-print is written down beside the job's steps: its verdict and its place among the recent
// jobs stay, and journals written before re-prints were recorded still open.
TEST(PrintJournal, AReprintMarkNeverChangesTheJobsVerdictAndOldLinesStillRead) {
  testing::TempFolder folder;
  Clock clock;
  auto path = folder.path() / "tekura_journal.log";
  // A line exactly as journals wrote it before.
  const std::string old_body =
      R"({"k":"old","l":"#7","s":"claim","ph":"acknowledged","p":"Caja","m":"","ta":1,"tp":2,"td":3,"tk":4,"tf":0})";
  std::ofstream(path, std::ios::binary) << fmt::format("{:08x} {}\n", crc32(old_body), old_body);
  clock.ms = 5;  // the old line's steps are recent
  {
    auto journal = *PrintJournal::open(path, clock.options());
    ASSERT_TRUE(journal->arrived("a", "#1", JobSource::stream));
    ASSERT_TRUE(journal->printing("a", "Cocina"));
    ASSERT_TRUE(journal->printed("a", "Cocina"));
    clock.ms += 10;
    ASSERT_TRUE(journal->arrived("b", "#2", JobSource::stream));
    ASSERT_TRUE(journal->failed("b", "sin papel"));
    clock.ms += 10;
    ASSERT_TRUE(journal->reprinted("a", "Barra"));
    ASSERT_TRUE(journal->reprinted("a", "Cocina"));
    ASSERT_TRUE(journal->reprinted("unknown", "Cocina"));
    EXPECT_FALSE(journal->find("unknown"));
  }
  auto journal = *PrintJournal::open(path, clock.options());
  auto a = journal->find("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->phase, JobPhase::printed);
  EXPECT_EQ(delivery_verdict(a), DeliveryVerdict::report_again);
  EXPECT_EQ(a->reprints, 2);
  EXPECT_EQ(a->reprint_printer, "Cocina");
  EXPECT_EQ(a->reprinted_ms, clock.ms);
  auto recent = journal->recent(10);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].key, "b");  // printed earlier than b failed: the re-print does not move it up
  auto old = journal->find("old");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->phase, JobPhase::acknowledged);
  EXPECT_EQ(old->reprints, 0);
}

}  // namespace
}  // namespace tekura
