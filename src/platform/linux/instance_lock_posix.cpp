#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

std::string not_ours_text(const std::filesystem::path& file, const std::string& what) {
  return "El archivo de bloqueo " + path_text(file) + " " + what +
         ": no se puede saber si otra copia usa estos ajustes. Bórrelo o use una carpeta propia";
}

}  // namespace

LockAttempt take_instance_lock(const std::filesystem::path& file) {
  // A link planted in a shared folder would let each copy lock a different file, or someone
  // else's, and both would print every order.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    int err = errno;
    struct stat st{};
    if (::lstat(file.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()))
      return {LockOutcome::not_ours, nullptr,
              not_ours_text(file, S_ISLNK(st.st_mode) ? "es un enlace" : "es de otro usuario")};
    return {LockOutcome::cannot_open, nullptr, "no se pudo abrir " + path_text(file) + ": " + std::strerror(err)};
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    const bool regular = S_ISREG(st.st_mode);
    ::close(fd);
    return {LockOutcome::not_ours, nullptr,
            not_ours_text(file, regular ? "es de otro usuario (uid " + std::to_string(st.st_uid) + ")"
                                        : "no es un archivo normal")};
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return {LockOutcome::held_by_our_copy, nullptr, {}};
    return {LockOutcome::cannot_open, nullptr, "no se pudo bloquear " + path_text(file) + ": " + std::strerror(err)};
  }
  return {LockOutcome::taken, std::make_unique<FlockLock>(fd), {}};
}

}  // namespace tekura::platform
