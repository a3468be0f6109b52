// How many files and sockets the process may hold open at once. Every connection to the panel, to a
// printer or to the backend takes one, and a neighbour can open connections to the panel for free.
#pragma once

#include <cstdint>

#include "common/error.hpp"

namespace tekura::platform {

struct OpenFileLimit {
  uint64_t before = 0;
  uint64_t now = 0;
};

// Raises the limit as far as the system lets a process without privileges go. Linux: the soft limit
// on descriptors up to the hard one. Windows has no per-process limit on sockets or handles; only the
// C runtime's stdio streams have one (512 by default), raised to the runtime's most.
Result<OpenFileLimit> raise_open_file_limit();

}  // namespace tekura::platform
