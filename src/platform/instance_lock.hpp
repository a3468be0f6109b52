// One running copy per settings folder: an exclusive hold on a file in that folder, which the
// system lets go of when the process ends in any way (a crash or kill -9 included), so no stale
// hold can ever keep a copy from starting.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tekura::platform {

// Held for as long as the object lives; programs this process starts never inherit it.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

enum class LockOutcome {
  taken,             // `lock` holds it
  held_by_our_copy,  // another process of this user holds it
  not_ours,          // a link, not a plain file, or another user's file: nobody can tell who runs
  cannot_open,       // the file cannot be made (a folder the user cannot write)
};

struct LockAttempt {
  LockOutcome outcome = LockOutcome::cannot_open;
  std::unique_ptr<InstanceLock> lock;
  std::string why;  // with not_ours and cannot_open, in Spanish
};

// Takes the hold on `file` (created, readable only by the user, when missing), never through a link.
LockAttempt take_instance_lock(const std::filesystem::path& file);

}  // namespace tekura::platform
