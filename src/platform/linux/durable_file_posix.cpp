#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/durable_file.hpp"

namespace tekura::platform {
namespace {

std::string os_error(int err) { return std::strerror(err); }

std::atomic<unsigned> temp_counter{0};

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view content, unsigned mode) {
  auto folder = target.parent_path();
  auto temp = target;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1));

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail("no se pudo crear el archivo temporal", os_error(errno));
  // Every way out below closes the descriptor exactly once.
  auto failed = [&](const char* context, int err) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(context, os_error(err));
  };
  // The umask may have widened nothing but could have narrowed; secrets need exactly `mode`.
  ::fchmod(fd, mode);
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("no se pudo escribir el archivo temporal", errno);
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return failed("no se pudo guardar el archivo temporal", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return failed("no se pudo guardar el archivo temporal", errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed("no se pudo reemplazar el archivo", errno);
  sync_folder(folder);
  return {};
}

namespace {

class PosixAppendFile final : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }

  Result<void> append(std::string_view bytes, bool flush) override {
    size_t written = 0;
    while (written < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("no se pudo escribir el registro", os_error(errno));
      }
      written += static_cast<size_t>(n);
    }
    // fdatasync also carries the new file size, which is all the metadata a reader needs.
    if (flush && ::fdatasync(fd_) != 0) return fail("no se pudo guardar el registro", os_error(errno));
    return {};
  }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> open_append_file(const std::filesystem::path& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return fail("no se pudo abrir el archivo", os_error(errno));
  // A file created just now only survives a power cut once its folder entry does.
  sync_folder(path.parent_path());
  return std::make_unique<PosixAppendFile>(fd);
}

Result<void> create_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return fail("carpeta sin nombre");
  auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    struct stat st{};
    if (::stat(parent.c_str(), &st) != 0) {
      if (auto made = create_private_folder(parent); !made) return made;
    }
  }
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);  // an odd umask may have taken the owner's own bits
    return {};
  }
  int err = errno;
  struct stat st{};
  if (err != EEXIST || ::stat(folder.c_str(), &st) != 0)
    return fail("no se pudo crear la carpeta " + folder.string(), os_error(err));
  if (!S_ISDIR(st.st_mode)) return fail("no es una carpeta: " + folder.string());
  if (st.st_uid == ::getuid() && (st.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
  return {};
}

Result<std::filesystem::path> create_new_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
  // mkdtemp makes the folder 0700 with a name nobody had, or fails.
  std::string name = (parent / prefix).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return fail("no se pudo crear la carpeta de la actualización", os_error(errno));
  return std::filesystem::path(name);
}

void sync_folder(const std::filesystem::path& folder) {
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace tekura::platform
