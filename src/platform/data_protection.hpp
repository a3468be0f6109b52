// Protection of small secrets for the current user, for files that must not show them in clear.
#pragma once

#include <filesystem>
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
  // The per-user key lives in `key_folder` (created with mode 0700, key file 0600) and is made on first use.
  explicit DataProtection(std::filesystem::path key_folder);

  Result<std::string> protect(std::string_view plain) const;
  // Tells a protected block (by its header) from plain bytes; a block that does not open under this
  // user's key is Failed, never returned as plain bytes.
  Unprotected unprotect(std::string_view bytes) const;

 private:
  Result<std::string> load_key(bool create) const;
  std::filesystem::path key_file_;
};

}  // namespace tekura::platform
