/*
 * Writes the last message and flushes it before _Exit, which runs no destructors.
 */
#include "core/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace tekura {

void fatal_error(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace tekura
