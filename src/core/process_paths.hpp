// The running process's own paths, as the system reports them.
#pragma once

#include "common/paths.hpp"

namespace tekura {

// The executable and its folder, the temporary folder and the per-user data folder (the executable's
// folder when the user has no home).
Paths paths_for_process();

}  // namespace tekura
