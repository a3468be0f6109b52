// Durable replacement on NTFS: the temporary file is flushed before a write-through rename, which
// is what makes the rename itself durable (Windows offers no flush of a folder's entries).
#include "platform/windows/file_owner.hpp"
#include "platform/windows/wide_text.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <thread>

#include "platform/crypto.hpp"
#include "platform/durable_file.hpp"

namespace tekura::platform {
namespace {

std::string os_error(DWORD err) {
  return win::error_text(err);
}

// Virus scanners and indexers open new files for a moment without letting them be renamed over;
// a short retry outlasts them, where failing would lose a settings save.
bool move_replacing(const std::filesystem::path& from, const std::filesystem::path& to, DWORD& err) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    err = ::GetLastError();
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt >= 20) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// A folder only the user (and the system itself) can open, inherited by what is made inside: the
// equivalent of mode 0700. The list is protected, so wider rights of the parent do not flow in.
class PrivateFolderSecurity {
 public:
  PrivateFolderSecurity() {
    auto sid = win::user_sid_text();
    if (!sid) return;
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")(A;OICI;FA;;;SY)";
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
  }
  ~PrivateFolderSecurity() {
    if (descriptor_) ::LocalFree(descriptor_);
  }
  PrivateFolderSecurity(const PrivateFolderSecurity&) = delete;
  PrivateFolderSecurity& operator=(const PrivateFolderSecurity&) = delete;

  // Null when the list could not be made: the folder then takes its parent's, as any new folder does.
  SECURITY_ATTRIBUTES* attributes() {
    if (!descriptor_) return nullptr;
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return &attributes_;
  }
  PACL dacl() const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (!descriptor_ || !::GetSecurityDescriptorDacl(descriptor_, &present, &acl, &defaulted) || !present)
      return nullptr;
    return acl;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// A name nobody can guess, so nobody can have put their file or link there first.
std::optional<std::filesystem::path> random_temp_name(const std::filesystem::path& target) {
  unsigned char random[8];
  if (!fill_random(random)) return std::nullopt;
  std::wstring suffix = L".tmp-";
  for (unsigned char b : random) suffix += L"0123456789abcdef"[b >> 4], suffix += L"0123456789abcdef"[b & 15];
  auto temp = target;
  temp += suffix;
  return temp;
}

Result<void> create_one_private_folder(const std::filesystem::path& folder, PrivateFolderSecurity& security) {
  auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder && parent != folder.root_path()) {
    if (::GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (auto made = create_one_private_folder(parent, security); !made) return made;
    }
  }
  if (::CreateDirectoryW(folder.c_str(), security.attributes())) return {};
  DWORD err = ::GetLastError();
  DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (err != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES)
    return fail("no se pudo crear la carpeta " + win::path_to_utf8(folder), os_error(err));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail("no es una carpeta: " + win::path_to_utf8(folder));
  return {};
}

// The final folder, already there: not a link (a junction chooses where our files go) and ours.
Result<void> check_own_folder(const std::filesystem::path& folder) {
  DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return fail("la carpeta " + win::path_to_utf8(folder) + " es un enlace: no se usa");
  if (win::owned_by_someone_else(folder))
    return fail("la carpeta " + win::path_to_utf8(folder) + " es de otro usuario: no se usa");
  return {};
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view content, unsigned mode) {
  // Files take their folder's access list on Windows; the private folders are made private instead.
  (void)mode;
  std::filesystem::path temp;
  win::Handle file;
  // CREATE_NEW refuses anything already there, a link included: the file is made now, by us.
  for (int attempt = 0; !file && attempt < 16; ++attempt) {
    auto name = random_temp_name(target);
    if (!name) return fail("no se pudo crear el archivo temporal", "sin números aleatorios del sistema");
    temp = std::move(*name);
    file = win::Handle(
        ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (DWORD err = ::GetLastError(); !file && err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
      return fail("no se pudo crear el archivo temporal", os_error(err));
  }
  if (!file) return fail("no se pudo crear el archivo temporal", "todos los nombres probados existían");
  auto failed = [&](const char* context, DWORD err) -> Result<void> {
    file.reset();
    ::DeleteFileW(temp.c_str());
    return fail(context, os_error(err));
  };
  if (!write_all(file.get(), content)) return failed("no se pudo escribir el archivo temporal", ::GetLastError());
  if (!::FlushFileBuffers(file.get())) return failed("no se pudo guardar el archivo temporal", ::GetLastError());
  HANDLE raw = file.release();
  if (!::CloseHandle(raw)) return failed("no se pudo guardar el archivo temporal", ::GetLastError());
  DWORD err = 0;
  if (!move_replacing(temp, target, err)) return failed("no se pudo reemplazar el archivo", err);
  return {};
}

namespace {

class WindowsAppendFile final : public AppendFile {
 public:
  explicit WindowsAppendFile(win::Handle file) : file_(std::move(file)) {}

  Result<void> append(std::string_view bytes, bool flush) override {
    if (!write_all(file_.get(), bytes)) return fail("no se pudo escribir el registro", os_error(::GetLastError()));
    // Append access is enough for the flush: the kernel asks for write-data or append-data access.
    if (flush && !::FlushFileBuffers(file_.get()))
      return fail("no se pudo guardar el registro", os_error(::GetLastError()));
    return {};
  }

 private:
  win::Handle file_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> open_append_file(const std::filesystem::path& path, unsigned mode,
                                                     AppendOpen how) {
  (void)mode;
  // Append-only access puts every write at the end, whoever else has the file open. Shared as
  // freely as a POSIX file, so readers and a rename over it are never refused while it is open.
  // The link itself is opened, never what it points to, so a link is seen and refused below.
  win::Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE | READ_CONTROL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 how == AppendOpen::new_only ? CREATE_NEW : OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return fail("no se pudo abrir el archivo", os_error(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info))
    return fail("no se pudo comprobar " + win::path_to_utf8(path), os_error(::GetLastError()));
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return fail(win::path_to_utf8(path) + " no es un archivo normal");
  if (win::owned_by_someone_else(file.get()))
    return fail(win::path_to_utf8(path) + " es de otro usuario: bórrelo o use una carpeta propia");
  return std::make_unique<WindowsAppendFile>(std::move(file));
}

Result<void> create_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return fail("carpeta sin nombre");
  PrivateFolderSecurity security;
  if (auto made = create_one_private_folder(folder, security); !made) return made;
  if (auto own = check_own_folder(folder); !own) return own;
  // An existing folder of ours is narrowed, as a wider one may be left from an older version.
  if (PACL dacl = security.dacl(); dacl && win::owned_by_user(folder)) {
    std::wstring name = folder.native();
    ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                            nullptr);
  }
  return {};
}

Result<std::filesystem::path> create_new_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
  PrivateFolderSecurity security;
  if (!security.attributes()) return fail("no se pudo crear la carpeta de la actualización", "sin lista de acceso privada");
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    if (auto filled = fill_random(random); !filled) return std::unexpected(filled.error());
    std::string name(prefix);
    for (unsigned char b : random) name += "0123456789abcdef"[b >> 4], name += "0123456789abcdef"[b & 15];
    auto folder = parent / name;  // ASCII only
    // CreateDirectory fails on anything already there: the folder is ours from its first moment.
    if (::CreateDirectoryW(folder.c_str(), security.attributes())) return folder;
    if (DWORD err = ::GetLastError(); err != ERROR_ALREADY_EXISTS)
      return fail("no se pudo crear la carpeta de la actualización", os_error(err));
  }
  return fail("no se pudo crear la carpeta de la actualización", "todos los nombres probados existían");
}

bool is_own_file(const std::filesystem::path& file) {
  DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    return false;
  return !win::owned_by_someone_else(file);
}

void sync_folder(const std::filesystem::path& folder) {
  // Renames here are made write-through; this is for callers that made entries by other means.
  // Opening a folder needs backup semantics, and the flush may be refused: both are ignored.
  win::Handle handle(::CreateFileW(folder.empty() ? L"." : folder.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle) ::FlushFileBuffers(handle.get());
}

}  // namespace tekura::platform
