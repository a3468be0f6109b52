// A broken invariant (a thread the system refuses, a channel taken twice) ends the process at once.
#pragma once

#include <string>

namespace tekura {

// Writes `message` to standard error and ends the process with status 1, without clean-up.
[[noreturn]] void fatal_error(const std::string& message);

}  // namespace tekura
