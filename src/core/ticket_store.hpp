// Printed tickets' bytes, kept for a while so staff can print an order's own ticket again. Only a
// convenience: losing one (no disk to spare, a damaged file) loses its re-print, never a print.
//
// One owner-only file per ticket in a folder of its own, named by a hash of the job key, so a
// ticket is written, found and dropped without touching the others. Each file is a checked header
// line "<crc32 hex> <json>\n" followed by the bytes, whose length and CRC the header holds: a torn
// or damaged file reads as no ticket at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace tekura {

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
  // Reads what an earlier process kept in `folder` (creating it owner-only), dropping damaged,
  // stray and outdated files. Never fails: a folder that cannot be made leaves a store whose
  // `keep` reports why.
  TicketStore(std::filesystem::path folder, TicketLimits limits, std::function<int64_t()> now_ms,
              std::vector<std::string>* diagnostics = nullptr);

  // Writes the ticket, replacing an earlier one of the same key and making room by dropping the
  // oldest. Only the first failure is returned; later ones are quiet (the caller says it once).
  // A ticket larger than the whole allowance is not kept, quietly.
  Result<void> keep(KeptTicket ticket);
  // The ticket kept for `key`: nothing once it is past its age, dropped for room, or damaged.
  std::optional<KeptTicket> find(const std::string& key) const;

  size_t count() const;
  uint64_t bytes_held() const;  // on disk, headers included
  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Held {
    std::string file;
    uint64_t size = 0;
    int64_t kept_ms = 0;
  };
  void drop_locked(const std::string& key);
  void drop_older_than_locked(int64_t oldest);
  Result<void> fail_once_locked(Error error);
  int64_t oldest_allowed(int64_t now) const;

  std::filesystem::path folder_;
  TicketLimits limits_;
  std::function<int64_t()> now_ms_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Held> held_;
  std::set<std::pair<int64_t, std::string>> by_age_;  // (kept_ms, key), oldest first
  uint64_t bytes_ = 0;
  std::optional<Error> unusable_;  // why the folder cannot be used
  bool failure_said_ = false;
};

// The file name that holds `key`'s ticket, and the file's content for a ticket / the ticket a
// file's content holds (nothing: torn or damaged).
std::string ticket_file_name(std::string_view key);
std::string ticket_file_content(const KeptTicket& ticket);
std::optional<KeptTicket> parse_ticket_file(std::string_view content);

}  // namespace tekura
