// Printed tickets' bytes, kept for a while so staff can print an order's own ticket again. Only a
// convenience: losing one (no disk to spare, a damaged record) loses its re-print, never a print.
//
// The tickets go one after another into a few owner-only files in a folder of their own
// ("segments", each about a sixteenth of the allowance), and room is made a whole segment at a
// time, oldest first. The printer's lane keeps each ticket right after printing it, so keeping must
// cost it next to nothing: an append to an open file does. A file per ticket did not: on ext4 the
// creation of each one waited behind the journal's flush of the ticket before, about 0.35 ms per
// ticket, more than the flush itself.
//
// Each record is a checked header line "<crc32 hex> <json>\n" followed by the bytes, whose length
// and CRC the header holds: a torn or damaged record reads as no ticket at all, and the records
// after one whose bytes alone are damaged still read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"

namespace tekura {

namespace platform {
class AppendFile;
}

// One printed ticket as it went to the printer, before the finishing sequence.
struct KeptTicket {
  std::string key;
  std::string label;    // the order number as the log shows it
  std::string printer;  // the printer's display name
  std::string target;   // where it printed (network address or installed printer)
  // The job's route as the routing compares it, so a re-print can go to a backup by the same rules.
  std::string role, area, type;
  int64_t kept_ms = 0;
  std::string bytes;

  bool operator==(const KeptTicket&) const = default;
};

struct TicketLimits {
  std::chrono::hours max_age{24};
  // All the tickets' files together; the oldest go first. 0 keeps none.
  uint64_t max_bytes = 64ull * 1024 * 1024;
};

class TicketStore {
 public:
  // Reads what an earlier process kept in `folder` (creating it owner-only), dropping damaged
  // records, stray files and outdated segments. Never fails: a folder that cannot be made leaves a
  // store whose `keep` reports why.
  TicketStore(std::filesystem::path folder, TicketLimits limits, std::function<int64_t()> now_ms,
              std::vector<std::string>* diagnostics = nullptr);
  ~TicketStore();
  TicketStore(const TicketStore&) = delete;
  TicketStore& operator=(const TicketStore&) = delete;

  // Appends the ticket (it replaces an earlier one of the same key), making room by dropping the
  // oldest segments. Not flushed to disk: a ticket lost to a power cut loses only its re-print.
  // Only the first failure is returned; later ones are quiet (the caller says it once). A ticket
  // larger than the whole allowance is not kept, quietly.
  Result<void> keep(KeptTicket ticket);
  // The ticket kept for `key`: nothing once it is past its age, dropped for room, or damaged.
  std::optional<KeptTicket> find(const std::string& key) const;

  size_t count() const;           // tickets held, the outdated ones of a segment still in use included
  uint64_t bytes_held() const;    // the segments on disk together, replaced records included
  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Segment {
    uint64_t size = 0;
    int64_t newest_ms = 0;
  };
  struct Where {
    uint64_t segment = 0;
    uint64_t offset = 0, length = 0;
    int64_t kept_ms = 0;
  };
  std::filesystem::path segment_path(uint64_t number) const;
  void drop_segment_locked(uint64_t number);
  Result<void> fail_once_locked(Error error);
  int64_t oldest_allowed(int64_t now) const;

  std::filesystem::path folder_;
  TicketLimits limits_;
  std::function<int64_t()> now_ms_;
  mutable std::mutex mutex_;
  std::map<uint64_t, Segment> segments_;  // by number: oldest first
  std::unordered_map<std::string, Where> index_;
  std::unique_ptr<platform::AppendFile> active_;  // the newest segment, while this process appends to it
  uint64_t next_segment_ = 1;
  uint64_t bytes_ = 0;
  std::optional<Error> unusable_;  // why the folder cannot be used
  bool failure_said_ = false;
};

// A segment's record for `ticket`, and what a reader finds at the start of `content`: the ticket,
// or nothing when the record is torn or damaged; `length` is the record's whole length whenever its
// header is sound (the next record starts there), 0 when nothing after it can be trusted.
std::string ticket_record(const KeptTicket& ticket);
struct TicketRecord {
  std::optional<KeptTicket> ticket;
  size_t length = 0;
};
TicketRecord parse_ticket_record(std::string_view content);

// A segment's file name: its number, so names sort as the segments were written.
std::string ticket_segment_name(uint64_t number);

}  // namespace tekura
