// SHA-256, random bytes and signature checks from OpenSSL's libcrypto, which the Linux data
// protection already uses.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include "platform/crypto.hpp"

namespace tekura::platform {
namespace {

constexpr const char* kHashFailed = "no se pudo calcular la huella SHA-256";

// libcrypto's text for the oldest error queued on this thread. The queue is emptied, so a stale
// entry never explains a later failure.
std::string libcrypto_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "libcrypto no dio el motivo";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  std::optional<std::string> failure;  // the first one, reported by finish()
  bool finished = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1)
    state_->failure = libcrypto_error_text();
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (state_->failure || state_->finished || bytes.empty()) return;
  if (EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1) state_->failure = libcrypto_error_text();
}

Result<Sha256Digest> Sha256::finish() {
  if (state_->finished) return fail(kHashFailed, "la huella ya se había calculado");
  state_->finished = true;
  if (state_->failure) return fail(kHashFailed, *state_->failure);
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length) != 1 || length != digest.size())
    return fail(kHashFailed, libcrypto_error_text());
  return digest;
}

Result<void> fill_random(std::span<unsigned char> out) {
  // RAND_bytes counts in int: a larger request goes in pieces.
  while (!out.empty()) {
    size_t piece = std::min<size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(piece)) != 1)
      return fail("el sistema no dio bytes aleatorios", libcrypto_error_text());
    out = out.subspan(piece);
  }
  return {};
}

Result<bool> verify_p256_sha256(std::span<const unsigned char> public_key, std::string_view message,
                                std::span<const unsigned char> der_signature) {
  // Only a P-256 key in the one form BCrypt also reads: both systems trust exactly the same keys.
  if (!p256_public_key_point(public_key)) return fail("clave pública de actualización no válida", "no es una clave P-256");
  const unsigned char* cursor = public_key.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(public_key.size())),
                                                          &EVP_PKEY_free);
  if (!key) return fail("clave pública de actualización no válida", libcrypto_error_text());
  // The Windows side reads the DER itself and accepts only its canonical form; so does this one, so
  // a signature is either good on both systems or on neither.
  if (!p256_signature_from_der(der_signature)) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return fail("no se pudo comprobar la firma", libcrypto_error_text());
  int verdict = EVP_DigestVerify(ctx.get(), der_signature.data(), der_signature.size(),
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  ERR_clear_error();  // a bad signature queues its reason; it must not explain a later failure
  return verdict == 1;
}

}  // namespace tekura::platform
