#include "platform/windows/file_owner.hpp"
#include "platform/windows/wide_text.hpp"

#include "common/files.hpp"
#include "platform/instance_lock.hpp"

namespace tekura::platform {
namespace {

// A file opened with no sharing at all: nobody else can open it while the handle lives, and the
// system closes the handle when the process ends. The handle is not inheritable (no security
// attributes), so Edge and the update's installer never carry the hold on.
class ExclusiveFile final : public InstanceLock {
 public:
  explicit ExclusiveFile(win::Handle file) : file_(std::move(file)) {}

 private:
  win::Handle file_;
};

std::string not_ours_text(const std::filesystem::path& file, const std::string& what) {
  return "El archivo de bloqueo " + path_text(file) + " " + what +
         ": no se puede saber si otra copia usa estos ajustes. Bórrelo o use una carpeta propia";
}

}  // namespace

LockAttempt take_instance_lock(const std::filesystem::path& file) {
  // The link itself is opened, never what it points to, so a planted link is seen below.
  win::Handle handle(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) {
    DWORD error = ::GetLastError();
    // Owners can be read while the file is held: a hold by another user is not our own copy.
    if (win::owned_by_someone_else(file)) return {LockOutcome::not_ours, nullptr, not_ours_text(file, "es de otro usuario")};
    if (error == ERROR_SHARING_VIOLATION) return {LockOutcome::held_by_our_copy, nullptr, {}};
    return {LockOutcome::cannot_open, nullptr, "no se pudo abrir " + path_text(file) + ": " + win::error_text(error)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle.get(), &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    return {LockOutcome::not_ours, nullptr, not_ours_text(file, "es un enlace")};
  if (win::owned_by_someone_else(handle.get())) return {LockOutcome::not_ours, nullptr, not_ours_text(file, "es de otro usuario")};
  return {LockOutcome::taken, std::make_unique<ExclusiveFile>(std::move(handle)), {}};
}

}  // namespace tekura::platform
