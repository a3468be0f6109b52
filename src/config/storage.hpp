// Where settings and secrets are kept: the program's folders and the system credential store.
#pragma once

#include <memory>

#include "common/paths.hpp"
#include "platform/secret_store.hpp"

namespace tekura {

struct Storage {
  Paths paths;
  std::shared_ptr<platform::SecretStore> secrets;  // may be null: then only the fallback files are used
};

}  // namespace tekura
