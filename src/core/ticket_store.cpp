#include "core/ticket_store.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "common/crc32.hpp"
#include "common/files.hpp"
#include "common/json_strict.hpp"
#include "platform/crypto.hpp"
#include "platform/durable_file.hpp"  // the private folder

namespace tekura {
namespace {

constexpr std::string_view kSuffix = ".tkt";
constexpr std::string_view kPartSuffix = ".part";

}  // namespace

std::string ticket_file_name(std::string_view key) {
  // A hash, not the key: keys come from the backend and must never shape a path.
  std::string name;
  if (auto digest = platform::sha256(key)) {
    for (size_t i = 0; i < 16; ++i) name += fmt::format("{:02x}", (*digest)[i]);
  } else {
    name = fmt::format("{:08x}{:08x}", crc32(key), static_cast<uint32_t>(key.size()));
  }
  return name + std::string(kSuffix);
}

std::string ticket_file_content(const KeptTicket& t) {
  json header = {{"k", t.key},  {"l", t.label}, {"p", t.printer},           {"t", t.target},
                 {"r", t.role}, {"a", t.area},  {"y", t.type},              {"ms", t.kept_ms},
                 {"n", t.bytes.size()},         {"c", crc32(t.bytes)}};
  std::string body = header.dump(-1, ' ', false, json::error_handler_t::replace);
  return fmt::format("{:08x} {}\n", crc32(body), body) + t.bytes;
}

std::optional<KeptTicket> parse_ticket_file(std::string_view content) {
  size_t end = content.find('\n');
  if (end == std::string_view::npos || end < 10 || content[8] != ' ') return std::nullopt;
  uint32_t sum = 0;
  auto [at, ec] = std::from_chars(content.data(), content.data() + 8, sum, 16);
  if (ec != std::errc{} || at != content.data() + 8) return std::nullopt;
  std::string_view body = content.substr(9, end - 9);
  if (crc32(body) != sum) return std::nullopt;
  auto header = parse_json_strict(body);
  if (!header || !header->is_object()) return std::nullopt;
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
    std::string_view bytes = content.substr(end + 1);
    if (t.key.empty() || bytes.size() != header->at("n").get<uint64_t>() || crc32(bytes) != header->at("c").get<uint32_t>())
      return std::nullopt;
    t.bytes = std::string(bytes);
    return t;
  } catch (const json::exception&) {
    return std::nullopt;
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
  size_t dropped = 0;
  std::error_code ec;
  std::vector<KeptTicket> found;
  std::vector<std::filesystem::path> unwanted;
  for (auto it = std::filesystem::directory_iterator(folder_, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() != utf8_path(kSuffix)) {  // a write the process did not live to finish
      unwanted.push_back(path);
      continue;
    }
    auto content = read_whole_file(path);
    auto ticket = content ? parse_ticket_file(*content) : std::nullopt;
    // Anything else here is ours too: a file torn by a crash, or one of a key hashed differently.
    if (!ticket || path.filename() != utf8_path(ticket_file_name(ticket->key))) {
      ++dropped;
      unwanted.push_back(path);
    } else if (ticket->kept_ms < oldest) {
      unwanted.push_back(path);
    } else {
      ticket->bytes.clear();
      found.push_back(std::move(*ticket));
    }
  }
  for (const auto& path : unwanted) std::filesystem::remove(path, ec);
  if (dropped > 0 && diagnostics)
    diagnostics->push_back(fmt::format("Tickets guardados: {} archivos dañados descartados", dropped));
  std::lock_guard lock(mutex_);
  for (const auto& t : found) {
    uint64_t size = std::filesystem::file_size(folder_ / utf8_path(ticket_file_name(t.key)), ec);
    if (ec) continue;
    held_[t.key] = Held{ticket_file_name(t.key), size, t.kept_ms};
    by_age_.emplace(t.kept_ms, t.key);
    bytes_ += size;
  }
  // An allowance made smaller since: the oldest go.
  while (bytes_ > limits_.max_bytes && !by_age_.empty()) drop_locked(by_age_.begin()->second);
}

int64_t TicketStore::oldest_allowed(int64_t now) const {
  return now - std::chrono::duration_cast<std::chrono::milliseconds>(limits_.max_age).count();
}

void TicketStore::drop_locked(const std::string& key) {
  auto it = held_.find(key);
  if (it == held_.end()) return;
  std::error_code ec;
  std::filesystem::remove(folder_ / utf8_path(it->second.file), ec);
  by_age_.erase({it->second.kept_ms, key});
  bytes_ -= it->second.size;
  held_.erase(it);
}

void TicketStore::drop_older_than_locked(int64_t oldest) {
  while (!by_age_.empty() && by_age_.begin()->first < oldest) drop_locked(by_age_.begin()->second);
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
  drop_locked(ticket.key);
  drop_older_than_locked(oldest_allowed(now));
  std::string content = ticket_file_content(ticket);
  if (content.size() > limits_.max_bytes) return {};
  while (bytes_ + content.size() > limits_.max_bytes && !by_age_.empty()) drop_locked(by_age_.begin()->second);

  std::string name = ticket_file_name(ticket.key);
  auto path = folder_ / utf8_path(name);
  // Written under a temporary name and renamed into place, so a process killed meanwhile leaves
  // only a stray part file (removed quietly at the next start), never a ticket cut short.
  auto part = folder_ / utf8_path(name + std::string(kPartSuffix));
  auto written = [&]() -> Result<void> {
    // Not flushed to disk: a ticket lost to a power cut only loses its re-print, while a flush per
    // ticket would cost every print that follows on the same printer a disk round trip. The mode
    // comes after the write: the folder is the user's alone, nobody can open the file meanwhile.
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
      out.close();
      if (!out) return fail("no se pudo escribir el archivo", std::strerror(errno));
    }
    std::error_code ec;
    std::filesystem::permissions(part, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    std::filesystem::rename(part, path, ec);
    if (ec) return fail("no se pudo renombrar", ec.message());
    return {};
  }();
  if (!written) {
    std::error_code ec;
    std::filesystem::remove(part, ec);
    return fail_once_locked(Error("no se pudo guardar el ticket", written.error().full_text()));
  }
  held_[ticket.key] = Held{std::move(name), content.size(), now};
  by_age_.emplace(now, ticket.key);
  bytes_ += content.size();
  return {};
}

std::optional<KeptTicket> TicketStore::find(const std::string& key) const {
  std::string file;
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(key);
    if (it == held_.end() || it->second.kept_ms < oldest_allowed(now_ms_())) return std::nullopt;
    file = it->second.file;
  }
  auto content = read_whole_file(folder_ / utf8_path(file));
  auto ticket = content ? parse_ticket_file(*content) : std::nullopt;
  if (!ticket || ticket->key != key) return std::nullopt;
  return ticket;
}

size_t TicketStore::count() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

uint64_t TicketStore::bytes_held() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace tekura
