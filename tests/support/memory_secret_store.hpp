// In-process credential stores for tests: one that keeps secrets, one that accepts writes and
// keeps nothing (as some system stores do).
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/secret_store.hpp"

namespace tekura::testing {

class MemorySecretStore : public platform::SecretStore {
 public:
  explicit MemorySecretStore(bool keeps_values = true) : keeps_values_(keeps_values) {}

  Result<void> set_secret(const std::string& service, const std::string& account, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    if (keeps_values_) values_[{service, account}] = secret;
    return {};
  }
  Result<std::string> get_secret(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    auto it = values_.find({service, account});
    if (it == values_.end()) return fail("no entry");
    return it->second;
  }
  Result<void> delete_secret(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    values_.erase({service, account});
    return {};
  }

 private:
  std::mutex mutex_;
  bool keeps_values_;
  std::map<std::pair<std::string, std::string>, std::string> values_;
};

}  // namespace tekura::testing
