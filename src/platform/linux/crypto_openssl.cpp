// SHA-256 and random bytes from OpenSSL's libcrypto, which the Linux data protection already uses.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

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

}  // namespace tekura::platform
