// DPAPI for the current user: Windows keeps the key with the user's profile, so the key folder and
// its damage check of the Linux stand-in have nothing to do here.
#include "platform/windows/wide_text.hpp"

#include <dpapi.h>

#include <climits>

#include "platform/data_protection.hpp"

namespace tekura::platform {
namespace {

// Every DPAPI block starts with its version (1) and the provider's GUID
// {df9d8cd0-1501-11d1-8c7a-00c04fc297eb}, both little-endian. Wine's DPAPI writes its own marker
// where the GUID goes; it is accepted too, so that the tests under wine tell blocks from plain
// bytes as Windows does. A text secret never starts with the byte 1 followed by three zeros.
constexpr std::string_view kVersion{"\x01\x00\x00\x00", 4};
constexpr std::string_view kWindowsProvider{"\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 16};
constexpr std::string_view kWineProvider{"Wine Crypt32 ok\0", 16};

DATA_BLOB blob_of(std::string_view bytes) {
  return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::string take_blob(DATA_BLOB& blob) {
  std::string out(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  // The plain text of a secret should not outlive its use in freed memory.
  ::SecureZeroMemory(blob.pbData, blob.cbData);
  ::LocalFree(blob.pbData);
  return out;
}

}  // namespace

DataProtection::DataProtection(std::filesystem::path key_folder, std::function<bool()> key_in_use)
    : key_file_(std::move(key_folder)), key_in_use_(std::move(key_in_use)) {}

bool DataProtection::is_protected(std::string_view bytes) {
  if (!bytes.starts_with(kVersion)) return false;
  auto provider = bytes.substr(kVersion.size(), 16);
  return provider == kWindowsProvider || provider == kWineProvider;
}

Result<std::string> DataProtection::protect(std::string_view plain) const {
  if (plain.size() > UINT_MAX) return fail("no se pudo proteger el dato", "demasiado grande");
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB out{};
  // No prompt may ever appear: the agent runs unattended at a counter.
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail("no se pudo proteger el dato", win::last_error_text());
  std::string block(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::LocalFree(out.pbData);
  return block;
}

Unprotected DataProtection::unprotect(std::string_view bytes) const {
  if (!is_protected(bytes)) return {UnprotectOutcome::NotProtected, std::string(bytes)};
  if (bytes.size() > UINT_MAX) return {UnprotectOutcome::Failed, {}};
  DATA_BLOB in = blob_of(bytes);
  DATA_BLOB out{};
  // Another user's block, or one from another machine, does not open: Failed, never plain bytes.
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return {UnprotectOutcome::Failed, {}};
  return {UnprotectOutcome::Unprotected, take_blob(out)};
}

}  // namespace tekura::platform
