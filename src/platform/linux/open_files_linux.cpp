/*
 * Raises this process's soft limit on open files as far as its hard limit allows, and reports the
 * limit before and after.
 */
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/open_files.hpp"

namespace tekura::platform {
namespace {

// The kernel's ceiling for any process (an unlimited hard limit cannot be taken literally).
rlim_t kernel_ceiling() {
  // If the file is missing, unreadable or zero, the fallback is 1048576.
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long value = 0;
  if (in >> value && value > 0) return static_cast<rlim_t>(value);
  return 1024 * 1024;
}

}  // namespace

Result<OpenFileLimit> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return fail("no se pudo leer el límite de archivos abiertos", std::strerror(errno));
  OpenFileLimit out{static_cast<uint64_t>(limit.rlim_cur), static_cast<uint64_t>(limit.rlim_cur)};
  rlim_t target = limit.rlim_max == RLIM_INFINITY ? kernel_ceiling() : limit.rlim_max;
  // Already at the top: both fields still hold the current limit. Otherwise a soft limit of 1024
  // under a hard one of 4096 becomes 4096, and the hard limit stays as it was.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= target) return out;
  limit.rlim_cur = target;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    return fail("no se pudo subir el límite de archivos abiertos", std::strerror(errno));
  out.now = static_cast<uint64_t>(target);
  return out;
}

}  // namespace tekura::platform
