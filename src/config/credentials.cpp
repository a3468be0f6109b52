/*
 * Keeps two secrets, each in the credential store when that proves to hold it and otherwise in a
 * protected, base64-coded file. Both public store functions hand a SecretSlot to store_secret,
 * which does the writing, clearing and fallback for either secret. A confirmed store write deletes
 * the fallback file, and readers ask the store first, so the file matters only while the store has
 * nothing to give. The password can be read back here, while the key is only reported as present.
 */
#include "config/credentials.hpp"

#include <system_error>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "platform/durable_file.hpp"
#include "common/text.hpp"
#include "platform/data_protection.hpp"

namespace tekura {
namespace {

// The slot is all that differs between the two secrets; write_context becomes the first argument
// of fail when the fallback cannot be written.
struct SecretSlot {
  std::string_view account;
  std::filesystem::path file;
  std::string_view write_context;
};

SecretSlot password_slot(const Storage& s) {
  return {kPasswordAccount, password_file_path(s), "escribiendo tekura_pass.key"};
}
SecretSlot key_slot(const Storage& s) { return {kSupabaseKeyAccount, key_file_path(s), "escribiendo tekura_sb.key"}; }

// An empty stored value counts as absent, so callers go on to the file just as they do without a
// store.
std::optional<std::string> read_from_store(const Storage& storage, std::string_view account) {
  if (!storage.secrets) return std::nullopt;
  auto value = storage.secrets->get_secret(std::string(kCredentialService), std::string(account));
  if (!value || value->empty()) return std::nullopt;
  return *value;
}

void remove_file_quietly(const std::filesystem::path& file) {
  // The error_code overload reports a failed removal instead of throwing, and a missing file is
  // not an error.
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

Result<void> store_secret(const Storage& storage, const SecretSlot& slot, std::string_view secret) {
  std::string service(kCredentialService);
  std::string account(slot.account);
  if (secret.empty()) {
    // The result is dropped so that a deletion the store refuses does not keep the file from being
    // removed.
    if (storage.secrets) (void)storage.secrets->delete_secret(service, account);
    remove_file_quietly(slot.file);
    return {};
  }
  // Trust the store only when a fresh lookup gives the same text back; some stores accept a write
  // and keep nothing.
  if (storage.secrets && storage.secrets->set_secret(service, account, std::string(secret))) {
    auto back = storage.secrets->get_secret(service, account);
    if (back && *back == secret) {
      // Removed only after the read-back matches; any sooner, a store that kept nothing would cost
      // the last copy.
      remove_file_quietly(slot.file);
      return {};
    }
  }
  // The other secret's fallback file, when it holds a protected block, still needs the stored key.
  auto other = slot.file == password_slot(storage).file ? key_file_path(storage) : password_file_path(storage);
  platform::DataProtection protection(storage.paths.user_data_dir, [other] {
    auto text = read_whole_file(other);
    auto decoded = text ? base64_decode(trim(*text)) : std::nullopt;
    return decoded && platform::DataProtection::is_protected(*decoded);
  });
  auto block = protection.protect(secret);
  if (!block) return fail(std::string(slot.write_context), block.error().full_text());
  // The protected block is binary, so it is written as base64 text, which read_password trims and
  // decodes.
  auto written = platform::write_file_atomically(slot.file, base64_encode(*block), 0600);
  if (!written) return fail(std::string(slot.write_context), written.error().full_text());
  return {};
}

}  // namespace

std::filesystem::path password_file_path(const Storage& storage) {
  return storage.paths.settings_file("tekura_pass.key");
}

std::filesystem::path key_file_path(const Storage& storage) { return storage.paths.settings_file("tekura_sb.key"); }

Result<void> store_password(const Storage& storage, std::string_view password) {
  return store_secret(storage, password_slot(storage), password);
}

Result<void> store_supabase_key(const Storage& storage, std::string_view key) {
  return store_secret(storage, key_slot(storage), key);
}

std::optional<std::string> read_password(const Storage& storage) {
  if (auto stored = read_from_store(storage, kPasswordAccount)) return stored;
  auto file = password_file_path(storage);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  auto text = read_whole_file(file);
  if (!text) return std::nullopt;
  auto decoded = base64_decode(trim(*text));
  if (!decoded) return std::nullopt;
  platform::DataProtection protection(storage.paths.user_data_dir);
  auto opened = protection.unprotect(*decoded);
  // Only Failed is turned away here; bytes from another outcome still have to pass the UTF-8
  // check.
  if (opened.outcome == platform::UnprotectOutcome::Failed) return std::nullopt;
  if (!is_valid_utf8(opened.bytes)) return std::nullopt;
  return std::move(opened.bytes);
}

// The file's existence is enough: it is not decoded, so true does not promise a usable key.
bool supabase_key_present(const Storage& storage) {
  if (read_from_store(storage, kSupabaseKeyAccount)) return true;
  std::error_code ec;
  return std::filesystem::exists(key_file_path(storage), ec);
}

}  // namespace tekura
