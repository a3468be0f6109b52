// Protection of small secrets for the current user, for files that must not show them in clear.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tekura::platform {

enum class UnprotectOutcome { Unprotected, NotProtected, Failed };

struct Unprotected {
  UnprotectOutcome outcome;
  std::string bytes;  // the secret (Unprotected) or the input as given (NotProtected)
};

class DataProtection {
 public:
  // The per-user key lives in `key_folder` (created with mode 0700, key file 0600) and is made on
  // first use. `key_in_use` tells whether data protected earlier still needs the stored key: a
  // damaged key is then reported instead of being replaced.
  explicit DataProtection(std::filesystem::path key_folder, std::function<bool()> key_in_use = {});

  // Whether `bytes` carry the header of a protected block (says nothing of whose key opens it).
  static bool is_protected(std::string_view bytes);

  Result<std::string> protect(std::string_view plain) const;
  // Tells a protected block (by its header) from plain bytes; a block that does not open under this
  // user's key is Failed, never returned as plain bytes.
  Unprotected unprotect(std::string_view bytes) const;

 private:
  Result<std::string> load_key(bool create) const;
  std::filesystem::path key_file_;
  std::function<bool()> key_in_use_;
};

}  // namespace tekura::platform
