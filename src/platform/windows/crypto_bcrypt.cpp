// SHA-256, random bytes and signature checks from BCrypt (CNG), the system's own cryptography:
// nothing to ship.
#include "platform/windows/wide_text.hpp"

#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/crypto.hpp"

namespace tekura::platform {
namespace {

constexpr const char* kHashFailed = "no se pudo calcular la huella SHA-256";

// BCrypt answers NTSTATUS codes, which FormatMessage mostly does not know: the number is the text.
std::string status_text(NTSTATUS status) {
  return fmt::format("NTSTATUS 0x{:08X}", static_cast<unsigned long>(status));
}

struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = 0;
};

// Opening a provider is the slow part of a hash, so the SHA-256 one is opened once and kept for the
// life of the process (a provider handle may be shared by threads). mingw's headers lack the
// ready-made BCRYPT_SHA256_ALG_HANDLE of newer SDKs.
const Provider& sha256_provider() {
  static const Provider provider = [] {
    Provider p;
    p.status = ::BCryptOpenAlgorithmProvider(&p.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(p.status)) p.handle = nullptr;
    return p;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::optional<std::string> failure;  // the first one, reported by finish()
  bool finished = false;
  ~State() {
    if (hash) ::BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const Provider& provider = sha256_provider();
  if (!provider.handle) {
    state_->failure = status_text(provider.status);
    return;
  }
  // No object buffer of ours: BCrypt allocates the hash state itself (Windows 7 and later).
  NTSTATUS status = ::BCryptCreateHash(provider.handle, &state_->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state_->hash = nullptr;
    state_->failure = status_text(status);
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  // BCryptHashData counts in ULONG (32 bits on Windows): a larger piece goes in parts.
  while (!state_->failure && !state_->finished && !bytes.empty()) {
    ULONG part = static_cast<ULONG>(std::min<size_t>(bytes.size(), ULONG_MAX));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (NTSTATUS status = ::BCryptHashData(state_->hash, data, part, 0); !BCRYPT_SUCCESS(status))
      state_->failure = status_text(status);
    bytes.remove_prefix(part);
  }
}

Result<Sha256Digest> Sha256::finish() {
  if (state_->finished) return fail(kHashFailed, "la huella ya se había calculado");
  state_->finished = true;
  if (state_->failure) return fail(kHashFailed, *state_->failure);
  Sha256Digest digest{};
  if (NTSTATUS status = ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
      !BCRYPT_SUCCESS(status))
    return fail(kHashFailed, status_text(status));
  return digest;
}

Result<void> fill_random(std::span<unsigned char> out) {
  while (!out.empty()) {
    ULONG part = static_cast<ULONG>(std::min<size_t>(out.size(), ULONG_MAX));
    NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) return fail("el sistema no dio bytes aleatorios", status_text(status));
    out = out.subspan(part);
  }
  return {};
}

Result<bool> verify_p256_sha256(std::span<const unsigned char> public_key, std::string_view message,
                                std::span<const unsigned char> der_signature) {
  auto point = p256_public_key_point(public_key);
  if (!point) return fail("clave pública de actualización no válida", "no es una clave P-256");
  auto raw = p256_signature_from_der(der_signature);
  if (!raw) return false;
  auto digest = sha256(message);
  if (!digest) return std::unexpected(digest.error());

  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0); !BCRYPT_SUCCESS(status))
    return fail("no se pudo comprobar la firma", status_text(status));
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + point->size());
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, point->data(), point->size());
  BCRYPT_KEY_HANDLE key = nullptr;
  NTSTATUS status = ::BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                          static_cast<ULONG>(blob.size()), 0);
  if (!BCRYPT_SUCCESS(status)) {
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    return fail("clave pública de actualización no válida", status_text(status));
  }
  status = ::BCryptVerifySignature(key, nullptr, digest->data(), static_cast<ULONG>(digest->size()), raw->data(),
                                   static_cast<ULONG>(raw->size()), 0);
  ::BCryptDestroyKey(key);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  // STATUS_INVALID_SIGNATURE is the ordinary "no"; anything else failing is a "no" as well, since
  // nothing unverified may pass.
  return BCRYPT_SUCCESS(status);
}

}  // namespace tekura::platform
