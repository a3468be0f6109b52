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

}  // namespace

Result<std::unique_ptr<InstanceLock>> take_instance_lock(const std::filesystem::path& file) {
  win::Handle handle(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return std::unique_ptr<InstanceLock>();
    return fail("no se pudo abrir " + path_text(file), win::error_text(error));
  }
  return std::make_unique<ExclusiveFile>(std::move(handle));
}

}  // namespace tekura::platform
