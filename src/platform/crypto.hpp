// SHA-256, cryptographically random bytes and update signatures from the system's own cryptography.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tekura::platform {

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 of bytes given in pieces (a file read a block at a time). A failure of the system's
// hashing is kept and reported once, by finish(), so a caller checks one place.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far. The object is spent: a second finish() fails.
  Result<Sha256Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline Result<Sha256Digest> sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

// Fills `out` from the system's cryptographically secure generator (for tokens and keys).
Result<void> fill_random(std::span<unsigned char> out);

// An ECDSA P-256 public key as `openssl ec -pubout -outform DER` writes it (SubjectPublicKeyInfo).
// The same key in BCrypt's form is the uncompressed point X||Y, which is all the verifiers need.
using P256Point = std::array<unsigned char, 64>;
std::optional<P256Point> p256_public_key_point(std::span<const unsigned char> subject_public_key_info);

// An ECDSA signature as OpenSSL writes it (DER SEQUENCE of two INTEGERs) turned into the raw r||s
// that BCrypt takes. Only the one canonical encoding is accepted, as OpenSSL itself does when it
// verifies, so both systems agree on every byte string.
using P256RawSignature = std::array<unsigned char, 64>;
std::optional<P256RawSignature> p256_signature_from_der(std::span<const unsigned char> der);

// True when `der_signature` is a valid ECDSA P-256 signature over SHA-256 of `message` by `public_key`
// (SubjectPublicKeyInfo DER). A malformed, truncated or foreign signature is false; only a key that
// cannot be used at all, or a failure of the system's cryptography, is an error.
Result<bool> verify_p256_sha256(std::span<const unsigned char> public_key, std::string_view message,
                                std::span<const unsigned char> der_signature);

// The same against several trusted keys (a new signing key is rolled out while the old one is still
// trusted): true when any of them verifies. A key that cannot be used is an error only when no
// other key verifies.
Result<bool> verify_p256_sha256_any(std::span<const std::string> public_keys, std::string_view message,
                                    std::span<const unsigned char> der_signature);

}  // namespace tekura::platform
