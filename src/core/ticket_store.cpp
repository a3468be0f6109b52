#include "core/ticket_store.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

#include <fmt/format.h>

#include "common/crc32.hpp"
#include "common/files.hpp"
#include "common/json_strict.hpp"
#include "platform/durable_file.hpp"

namespace tekura {
namespace {

constexpr std::string_view kSegmentSuffix = ".tks";
constexpr size_t kSegmentDigits = 10;
// Room is made a segment at a time: at most about this share of the allowance is given back at once.
constexpr uint64_t kSegmentsPerAllowance = 16;

// The number a segment's file name holds (nothing: not a segment of ours).
std::optional<uint64_t> segment_number(const std::string& name) {
  if (name.size() != kSegmentDigits + kSegmentSuffix.size() || !name.ends_with(kSegmentSuffix)) return std::nullopt;
  uint64_t number = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + kSegmentDigits, number);
  if (ec != std::errc{} || end != name.data() + kSegmentDigits || number == 0) return std::nullopt;
  return number;
}

}  // namespace

std::string ticket_segment_name(uint64_t number) {
  return fmt::format("{:0{}}{}", number, kSegmentDigits, kSegmentSuffix);
}

std::string ticket_record(const KeptTicket& t) {
  json header = {{"k", t.key},  {"l", t.label}, {"p", t.printer},           {"t", t.target},
                 {"r", t.role}, {"a", t.area},  {"y", t.type},              {"ms", t.kept_ms},
                 {"n", t.bytes.size()},         {"c", crc32(t.bytes)}};
  std::string body = header.dump(-1, ' ', false, json::error_handler_t::replace);
  return fmt::format("{:08x} {}\n", crc32(body), body) + t.bytes;
}

TicketRecord parse_ticket_record(std::string_view content) {
  size_t end = content.find('\n');
  if (end == std::string_view::npos || end < 10 || content[8] != ' ') return {};
  uint32_t sum = 0;
  auto [at, ec] = std::from_chars(content.data(), content.data() + 8, sum, 16);
  if (ec != std::errc{} || at != content.data() + 8) return {};
  std::string_view body = content.substr(9, end - 9);
  if (crc32(body) != sum) return {};
  auto header = parse_json_strict(body);
  if (!header || !header->is_object()) return {};
  try {
    KeptTicket t;
    t.key = header->at("k").get<std::string>();
    t.label = header->at("l").get<std::string>();
    t.printer = header->at("p").get<std::string>();
    t.target = header->at("t").get<std::string>();
    t.role = header->at("r").get<std::string>();
    t.area = header->at("a").get<std::string>();
    t.type = header->at("y").get<std::string>();
    t.kept_ms = header->at("ms").get<int64_t>();
    const uint64_t size = header->at("n").get<uint64_t>();
    const uint32_t bytes_sum = header->at("c").get<uint32_t>();
    if (size > content.size() - end - 1) return {};  // torn: the file ends inside the bytes
    TicketRecord record;
    record.length = end + 1 + size;
    std::string_view bytes = content.substr(end + 1, size);
    if (!t.key.empty() && crc32(bytes) == bytes_sum) {
      t.bytes = std::string(bytes);
      record.ticket = std::move(t);
    }
    return record;
  } catch (const json::exception&) {
    return {};
  }
}

TicketStore::TicketStore(std::filesystem::path folder, TicketLimits limits, std::function<int64_t()> now_ms,
                         std::vector<std::string>* diagnostics)
    : folder_(std::move(folder)), limits_(limits), now_ms_(std::move(now_ms)) {
  if (auto made = platform::create_private_folder(folder_); !made) {
    unusable_ = Error("no se pudo crear la carpeta de tickets", made.error().full_text());
    return;
  }
  const int64_t oldest = oldest_allowed(now_ms_());
  std::error_code ec;
  std::map<uint64_t, std::filesystem::path> found;
  std::vector<std::filesystem::path> unwanted;
  for (auto it = std::filesystem::directory_iterator(folder_, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    // Anything else here is ours too: the files of an older way of keeping tickets, or a write
    // the process did not live to finish.
    // Not through a link: it could name any file, of any size, that nobody meant as tickets.
    auto number = segment_number(path_text(it->path().filename()));
    if (number && it->symlink_status(ec).type() == std::filesystem::file_type::regular)
      found.emplace(*number, it->path());
    else
      unwanted.push_back(it->path());
  }
  // Only what fits the allowance is read, newest first: a huge file here costs a look at its size,
  // not its reading.
  uint64_t allowed = limits_.max_bytes;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    next_segment_ = std::max(next_segment_, it->first + 1);
    const uint64_t size = std::filesystem::file_size(it->second, ec);
    if (!ec && size <= allowed) {
      allowed -= size;
      continue;
    }
    unwanted.push_back(it->second);
    it->second.clear();
  }
  std::erase_if(found, [](const auto& entry) { return entry.second.empty(); });

  size_t damaged = 0;
  std::lock_guard lock(mutex_);
  std::map<uint64_t, int64_t> oldest_in;  // each segment's earliest record
  // Oldest first, so a ticket kept again later is found in its newer segment.
  for (const auto& [number, path] : found) {
    auto content = read_whole_file(path);
    if (!content) {
      unwanted.push_back(path);
      continue;
    }
    Segment segment{content->size(), 0};
    std::string_view rest = *content;
    while (!rest.empty()) {
      TicketRecord record = parse_ticket_record(rest);
      if (record.ticket) {
        auto [earliest, first] = oldest_in.try_emplace(number, record.ticket->kept_ms);
        if (!first) earliest->second = std::min(earliest->second, record.ticket->kept_ms);
      }
      if (record.ticket && record.ticket->kept_ms >= oldest) {
        const uint64_t offset = content->size() - rest.size();
        const int64_t kept_ms = record.ticket->kept_ms;
        index_[record.ticket->key] = Where{number, offset, record.length, kept_ms};
        segment.newest_ms = std::max(segment.newest_ms, kept_ms);
      }
      if (!record.ticket) ++damaged;
      if (record.length == 0) break;  // a header that cannot be read: where the next record starts is unknown
      rest.remove_prefix(record.length);
    }
    if (segment.newest_ms == 0) {
      unwanted.push_back(path);
      continue;
    }
    segments_[number] = segment;
    bytes_ += segment.size;
  }
  // Segments are written in the order tickets arrive, so none can be newer than the one after it,
  // nor than now. A date ahead of that (a clock set back since) would keep its segment, and stop
  // every one after it from ageing, for as long as it is ahead: it counts as kept when the next
  // segment began, or now, and ages in its turn.
  // (A segment whose tickets all aged out still dates those before it.)
  int64_t ceiling = now_ms_();
  std::map<uint64_t, int64_t> ceiling_of;
  for (auto it = oldest_in.rbegin(); it != oldest_in.rend(); ++it) {
    ceiling_of[it->first] = ceiling;
    ceiling = std::min(ceiling, it->second);
  }
  for (auto& [number, segment] : segments_) segment.newest_ms = std::min(segment.newest_ms, ceiling_of[number]);
  for (auto& [key, where] : index_) where.kept_ms = std::min(where.kept_ms, ceiling_of[where.segment]);
  for (const auto& path : unwanted) std::filesystem::remove(path, ec);
  if (damaged > 0 && diagnostics)
    diagnostics->push_back(fmt::format("Tickets guardados: {} registros dañados descartados", damaged));
  // An allowance made smaller since: the oldest go.
  while (bytes_ > limits_.max_bytes && !segments_.empty()) drop_segment_locked(segments_.begin()->first);
}

TicketStore::~TicketStore() = default;

std::filesystem::path TicketStore::segment_path(uint64_t number) const {
  return folder_ / utf8_path(ticket_segment_name(number));
}

int64_t TicketStore::oldest_allowed(int64_t now) const {
  return now - std::chrono::duration_cast<std::chrono::milliseconds>(limits_.max_age).count();
}

void TicketStore::drop_segment_locked(uint64_t number) {
  auto it = segments_.find(number);
  if (it == segments_.end()) return;
  // Closed before it goes: Windows keeps an open file's name until its last handle closes.
  if (number + 1 == next_segment_) active_.reset();
  std::error_code ec;
  std::filesystem::remove(segment_path(number), ec);
  bytes_ -= it->second.size;
  segments_.erase(it);
  std::erase_if(index_, [&](const auto& entry) { return entry.second.segment == number; });
}

Result<void> TicketStore::fail_once_locked(Error error) {
  if (failure_said_) return {};
  failure_said_ = true;
  return std::unexpected(std::move(error));
}

Result<void> TicketStore::keep(KeptTicket ticket) {
  std::lock_guard lock(mutex_);
  if (limits_.max_bytes == 0) return {};
  if (unusable_) return fail_once_locked(*unusable_);
  const int64_t now = now_ms_();
  ticket.kept_ms = now;
  const std::string record = ticket_record(ticket);
  if (record.size() > limits_.max_bytes) return {};

  const int64_t oldest = oldest_allowed(now);
  while (!segments_.empty() && segments_.begin()->second.newest_ms < oldest) drop_segment_locked(segments_.begin()->first);
  while (bytes_ + record.size() > limits_.max_bytes && !segments_.empty()) drop_segment_locked(segments_.begin()->first);

  const uint64_t segment_limit = std::max<uint64_t>(limits_.max_bytes / kSegmentsPerAllowance, 1);
  if (active_ && segments_.rbegin()->second.size + record.size() > segment_limit) active_.reset();
  if (!active_) {
    // Always a new file: one this process did not write may end in a torn record.
    const uint64_t number = next_segment_;
    auto opened = platform::open_append_file(segment_path(number), 0600, platform::AppendOpen::new_only);
    if (!opened) return fail_once_locked(Error("no se pudo guardar el ticket", opened.error().full_text()));
    active_ = std::move(*opened);
    next_segment_ = number + 1;
    segments_[number] = Segment{0, now};
  }
  auto& [number, segment] = *segments_.rbegin();
  const uint64_t offset = segment.size;
  auto written = active_->append(record, false);
  if (!written) {
    // Part of the record may be there: the next ticket starts a segment of its own rather than
    // follow a torn record, which would hide it from every later reader.
    active_.reset();
    std::error_code ec;
    const uint64_t on_disk = std::filesystem::file_size(segment_path(number), ec);
    const uint64_t size = ec ? offset + record.size() : on_disk;
    bytes_ += size - segment.size;
    segment.size = size;
    return fail_once_locked(Error("no se pudo guardar el ticket", written.error().full_text()));
  }
  segment.size += record.size();
  segment.newest_ms = now;
  bytes_ += record.size();
  index_[ticket.key] = Where{number, offset, record.size(), now};
  return {};
}

std::optional<KeptTicket> TicketStore::find(const std::string& key) const {
  // Read under the lock: a segment dropped meanwhile would be gone, or on Windows left undeleted.
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end() || it->second.kept_ms < oldest_allowed(now_ms_())) return std::nullopt;
  const Where& where = it->second;
  std::ifstream in(segment_path(where.segment), std::ios::binary);
  std::string content(where.length, '\0');
  if (!in.seekg(static_cast<std::streamoff>(where.offset)) || !in.read(content.data(), static_cast<std::streamsize>(content.size())))
    return std::nullopt;
  TicketRecord record = parse_ticket_record(content);
  if (!record.ticket || record.length != content.size() || record.ticket->key != key) return std::nullopt;
  return std::move(record.ticket);
}

size_t TicketStore::count() const {
  std::lock_guard lock(mutex_);
  return index_.size();
}

uint64_t TicketStore::bytes_held() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace tekura
