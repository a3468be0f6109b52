#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/files.hpp"
#include "platform/crypto.hpp"
#include "platform/durable_file.hpp"

namespace tekura::platform {
namespace {

std::string os_error(int err) { return std::strerror(err); }

// A name nobody can guess: in a folder others may write, a name known in advance could already be
// their file or their link when we open it.
std::optional<std::filesystem::path> random_temp_name(const std::filesystem::path& target) {
  unsigned char random[8];
  if (!fill_random(random)) return std::nullopt;
  std::string suffix = ".tmp-";
  for (unsigned char b : random) suffix += "0123456789abcdef"[b >> 4], suffix += "0123456789abcdef"[b & 15];
  auto temp = target;
  temp += suffix;
  return temp;
}

// A file given to us by the system may still be someone else's: one they made (or linked) there
// before we looked. Ours and a plain file, or refused.
Result<void> check_own_file(int fd, const std::filesystem::path& path) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail("no se pudo comprobar " + path_text(path), os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(path_text(path) + " no es un archivo normal");
  if (st.st_uid != ::geteuid())
    return fail(path_text(path) + " es de otro usuario (uid " + std::to_string(st.st_uid) +
                "): bórrelo o use una carpeta propia");
  return {};
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view content, unsigned mode) {
  auto folder = target.parent_path();
  std::filesystem::path temp;
  int fd = -1;
  // Only a file made now, by us, and not through a link: O_EXCL refuses anything already there.
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    auto name = random_temp_name(target);
    if (!name) return fail("no se pudo crear el archivo temporal", "sin números aleatorios del sistema");
    temp = std::move(*name);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fail("no se pudo crear el archivo temporal", os_error(errno));
  }
  if (fd < 0) return fail("no se pudo crear el archivo temporal", "todos los nombres probados existían");
  // Every way out below closes the descriptor exactly once.
  auto failed = [&](const char* context, int err) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(context, os_error(err));
  };
  // The umask can only have narrowed `mode`; secrets need exactly it, and a file we cannot give
  // its mode is not one to put a token in.
  if (::fchmod(fd, mode) != 0) return failed("no se pudo proteger el archivo temporal", errno);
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

Result<std::unique_ptr<AppendFile>> open_append_file(const std::filesystem::path& path, unsigned mode,
                                                     AppendOpen how) {
  const int create = how == AppendOpen::new_only ? O_CREAT | O_EXCL : O_CREAT;
  int fd = ::open(path.c_str(), O_WRONLY | create | O_APPEND | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail("no se pudo abrir el archivo", os_error(errno));
  if (auto own = check_own_file(fd, path); !own) {
    ::close(fd);
    return std::unexpected(own.error());
  }
  // A file of ours left wider by an older version (or an odd umask) is narrowed to `mode`.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return fail("no se pudo proteger " + path_text(path), os_error(err));
  }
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
  // Not through a link: whoever made the link chose where our files go.
  if (err != EEXIST || ::lstat(folder.c_str(), &st) != 0)
    return fail("no se pudo crear la carpeta " + path_text(folder), os_error(err));
  if (!S_ISDIR(st.st_mode)) return fail("no es una carpeta: " + path_text(folder));
  // A folder someone else made first (in a shared folder) is theirs to read and to fill with links.
  if (st.st_uid != ::geteuid())
    return fail("la carpeta " + path_text(folder) + " es de otro usuario (uid " + std::to_string(st.st_uid) +
                "): no se usa");
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return fail("no se pudo proteger la carpeta " + path_text(folder), os_error(errno));
  return {};
}

Result<std::filesystem::path> create_new_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
  // mkdtemp makes the folder 0700 with a name nobody had, or fails.
  std::string name = (parent / prefix).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return fail("no se pudo crear la carpeta de la actualización", os_error(errno));
  return std::filesystem::path(name);
}

bool is_own_file(const std::filesystem::path& file) {
  struct stat st{};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

void sync_folder(const std::filesystem::path& folder) {
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace tekura::platform
