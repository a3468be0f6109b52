// Credential Manager: one generic credential per (service, account), kept for this user on this
// machine (not roamed). The target reads "<account>.<service>", the form other programs' credential
// libraries use on Windows, so an entry is recognisable in the Credential Manager's list; the secret
// is stored as UTF-16, as those libraries and the Credential Manager itself keep passwords.
#include "platform/windows/wide_text.hpp"

#include <wincred.h>

#include "platform/secret_store.hpp"

namespace tekura::platform {
namespace {

std::wstring target_name(const std::string& service, const std::string& account) {
  return win::widen(account) + L"." + win::widen(service);
}

// A secret should not linger in freed memory.
void wipe(std::wstring& text) {
  if (!text.empty()) ::SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
}

class CredentialManagerStore final : public SecretStore {
 public:
  Result<void> set_secret(const std::string& service, const std::string& account, const std::string& secret) override {
    std::wstring target = target_name(service, account);
    std::wstring user = win::widen(account);
    std::wstring value = win::widen(secret);
    if (value.size() * sizeof(wchar_t) > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
      wipe(value);
      return fail("no se pudo guardar la credencial", "el secreto es demasiado largo para el almacén de Windows");
    }
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<BYTE*>(value.data());
    BOOL ok = ::CredWriteW(&credential, 0);
    DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
    wipe(value);
    if (!ok) return fail("no se pudo guardar la credencial", win::error_text(err));
    return {};
  }

  Result<std::string> get_secret(const std::string& service, const std::string& account) override {
    std::wstring target = target_name(service, account);
    PCREDENTIALW credential = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_NOT_FOUND) return fail("no hay credencial guardada");
      return fail("no se pudo leer la credencial", win::error_text(err));
    }
    std::wstring value(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                       credential->CredentialBlobSize / sizeof(wchar_t));
    bool odd = credential->CredentialBlobSize % sizeof(wchar_t) != 0;
    if (credential->CredentialBlob) ::SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    ::CredFree(credential);
    // An odd byte count is not UTF-16 text: not an entry of ours.
    if (odd) {
      wipe(value);
      return fail("no se pudo leer la credencial", "el contenido no es texto");
    }
    std::string secret = win::narrow(value);
    wipe(value);
    return secret;
  }

  Result<void> delete_secret(const std::string& service, const std::string& account) override {
    std::wstring target = target_name(service, account);
    if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_NOT_FOUND) return fail("no hay credencial guardada");
      return fail("no se pudo borrar la credencial", win::error_text(err));
    }
    return {};
  }
};

}  // namespace

// Credential Manager is served by the system's security service, which every session has and
// which answers at once, unlike a desktop keyring that may be missing or locked: no time limit.
std::shared_ptr<SecretStore> make_system_secret_store(std::chrono::milliseconds) {
  return std::make_shared<CredentialManagerStore>();
}

}  // namespace tekura::platform
