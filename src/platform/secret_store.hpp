// The operating system's credential store: one text secret per (service, account) entry.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace tekura::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<void> set_secret(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // Fails when there is no such entry or the store does not answer.
  virtual Result<std::string> get_secret(const std::string& service, const std::string& account) = 0;
  virtual Result<void> delete_secret(const std::string& service, const std::string& account) = 0;
};

// The desktop's Secret Service (libsecret). Every call gives up after `timeout`, so a missing or
// stuck service never hangs the caller.
std::shared_ptr<SecretStore> make_system_secret_store(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace tekura::platform
