// One running copy per settings folder: an exclusive hold on a file in that folder, which the
// system lets go of when the process ends in any way (a crash or kill -9 included), so no stale
// hold can ever keep a copy from starting.
#pragma once

#include <filesystem>
#include <memory>

#include "common/error.hpp"

namespace tekura::platform {

// Held for as long as the object lives; programs this process starts never inherit it.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Takes the hold on `file` (created, readable only by the user, when missing). Null when another
// process holds it; an error when the file cannot be opened at all (a folder the user cannot write).
Result<std::unique_ptr<InstanceLock>> take_instance_lock(const std::filesystem::path& file);

}  // namespace tekura::platform
