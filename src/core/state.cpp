/*
 * Job ids sit in a set for lookup and in a deque for arrival order, both changed under one mutex
 * so they hold the same ids. Token, login info and pending update each have their own lock and are
 * returned as copies.
 */
#include "core/state.hpp"

#include <algorithm>

namespace tekura {

bool JobMemory::mark_job_seen(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Test and insert happen under one lock, so of two threads bringing the same id only one gets
  // true. A repeat keeps its old place in the eviction order.
  if (!set_.insert(id).second) return false;
  order_.push_back(id);
  // With a limit of 2000, the 2001st id pushes out the first, which then counts as new again.
  if (order_.size() > limit_) {
    set_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

bool JobMemory::is_job_seen(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return set_.contains(id);
}

void JobMemory::forget_job(const std::string& id) {
  std::lock_guard lock(mutex_);
  set_.erase(id);
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

size_t JobMemory::size() const {
  std::lock_guard lock(mutex_);
  return set_.size();
}

std::optional<std::string> SharedState::token() const {
  std::lock_guard lock(token_mutex_);
  return token_;
}
void SharedState::set_token(std::optional<std::string> value) {
  std::lock_guard lock(token_mutex_);
  token_ = std::move(value);
}
std::optional<std::string> SharedState::login_info() const {
  std::lock_guard lock(login_mutex_);
  return login_info_;
}
void SharedState::set_login_info(std::optional<std::string> value) {
  std::lock_guard lock(login_mutex_);
  login_info_ = std::move(value);
}
std::optional<UpdateInfo> SharedState::pending_update() const {
  std::lock_guard lock(update_mutex_);
  return pending_update_;
}
void SharedState::set_pending_update(std::optional<UpdateInfo> value) {
  std::lock_guard lock(update_mutex_);
  pending_update_ = std::move(value);
}

}  // namespace tekura
