// The self-update plugged into the runtime: the periodic check and the apply of a pending update.
#pragma once

#include <memory>

#include "runtime/runtime.hpp"
#include "updater/update_options.hpp"

namespace tekura {

// `services` with both update seams filled: the check runs on a thread of its own for the life of
// the process; each apply runs on a thread of its own and clears `applying_update` when it fails.
RuntimeServices with_updater(RuntimeServices services, std::shared_ptr<SharedState> state,
                             std::shared_ptr<Channels> channels, UpdaterOptions options);

}  // namespace tekura
