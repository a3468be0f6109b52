// Process-wide state shared by the window side and the agent runtime.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tekura {

class PrintJournal;

struct UpdateInfo {
  std::string latest;
  std::string url;
  std::string sha256;
  std::string notes;
  bool mandatory = false;

  bool operator==(const UpdateInfo&) const = default;
};

// Job keys this process has already taken, oldest first; the oldest is evicted past the limit.
class JobMemory {
 public:
  explicit JobMemory(size_t limit = 2000) : limit_(limit) {}

  bool mark_job_seen(const std::string& id);
  bool is_job_seen(const std::string& id) const;
  void forget_job(const std::string& id);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> set_;
  std::deque<std::string> order_;
  size_t limit_;
};

class SharedState {
 public:
  JobMemory seen_jobs;
  // What happened to each job, on disk (core/print_journal.hpp). Set once before any thread that
  // reads it starts; absent when it could not be opened, and then only the job memory counts.
  std::shared_ptr<PrintJournal> journal;

  std::atomic<uint64_t> printed{0};
  std::atomic<uint64_t> errors{0};
  // When the counters began: the agent's last Start, in milliseconds since the Unix epoch.
  std::atomic<int64_t> counting_since_ms{0};
  std::atomic<bool> running{false};
  std::atomic<bool> applying_update{false};

  std::optional<std::string> token() const;
  void set_token(std::optional<std::string> value);
  std::optional<std::string> login_info() const;
  void set_login_info(std::optional<std::string> value);
  std::optional<UpdateInfo> pending_update() const;
  void set_pending_update(std::optional<UpdateInfo> value);

 private:
  mutable std::mutex token_mutex_;
  std::optional<std::string> token_;
  mutable std::mutex login_mutex_;
  std::optional<std::string> login_info_;
  mutable std::mutex update_mutex_;
  std::optional<UpdateInfo> pending_update_;
};

}  // namespace tekura
