#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"
#include "platform/instance_lock.hpp"

namespace tekura::platform {
namespace {

// flock belongs to the open file description: it goes with the last descriptor, which the kernel
// closes when the process dies. O_CLOEXEC keeps the swap script and the browser from inheriting
// the descriptor, and with it the hold, past this process's end.
class FlockLock final : public InstanceLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<InstanceLock>> take_instance_lock(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("no se pudo abrir " + path_text(file), std::strerror(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
    return fail("no se pudo bloquear " + path_text(file), std::strerror(err));
  }
  return std::make_unique<FlockLock>(fd);
}

}  // namespace tekura::platform
