#include "platform/windows/file_owner.hpp"

#include <aclapi.h>
#include <sddl.h>

#include "platform/windows/wide_text.hpp"

namespace tekura::platform::win {

// The current user's SID as text ("S-1-5-21-..."), for the folder's access list.
std::optional<std::wstring> user_sid_text() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
  win::Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

namespace {

// Whether `owner` is the current user; nothing when that cannot be told. Frees `descriptor`.
std::optional<bool> owner_is_user(PSID owner, PSECURITY_DESCRIPTOR descriptor) {
  std::optional<bool> ours;
  if (auto sid = user_sid_text()) {
    PSID user = nullptr;
    if (owner && ::ConvertStringSidToSidW(sid->c_str(), &user)) {
      ours = ::EqualSid(owner, user) != FALSE;
      ::LocalFree(user);
    }
  }
  ::LocalFree(descriptor);
  return ours;
}

}  // namespace

bool owned_by_user(const std::filesystem::path& folder) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  return owner_is_user(owner, descriptor).value_or(false);
}

// Only an owner read and found to be someone else counts: a file system that keeps no owners
// (FAT on a stick) has nobody else to guard against.
bool owned_by_someone_else(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
    return false;
  return owner_is_user(owner, descriptor) == false;
}

bool owned_by_someone_else(const std::filesystem::path& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  return owner_is_user(owner, descriptor) == false;
}

}  // namespace tekura::platform::win
