// The two fixed encodings around an ECDSA P-256 verification, read the same way on every system,
// and the check against a list of trusted keys.
#include <algorithm>
#include <cstring>

#include "platform/crypto.hpp"

namespace tekura::platform {
namespace {

// SubjectPublicKeyInfo of an uncompressed P-256 point: SEQUENCE { SEQUENCE { id-ecPublicKey,
// prime256v1 }, BIT STRING 00 04 X Y }. Every such key starts with these 27 bytes.
constexpr unsigned char kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                         0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                         0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

// One DER INTEGER at `der` into the 32 big-endian bytes at `out`; advances `der`. Minimal, positive,
// at most 32 bytes of value.
bool read_integer(std::span<const unsigned char>& der, unsigned char* out) {
  if (der.size() < 2 || der[0] != 0x02) return false;
  size_t length = der[1];
  if (length == 0 || length > 33 || der.size() < 2 + length) return false;
  auto value = der.subspan(2, length);
  if (value[0] & 0x80) return false;                                          // negative
  if (value[0] == 0x00 && (length == 1 || !(value[1] & 0x80))) return false;  // not minimal (and zero)
  if (value[0] == 0x00) value = value.subspan(1);
  if (value.size() > 32) return false;
  std::memset(out, 0, 32);
  std::copy(value.begin(), value.end(), out + 32 - value.size());
  der = der.subspan(2 + length);
  return true;
}

}  // namespace

std::optional<P256Point> p256_public_key_point(std::span<const unsigned char> spki) {
  if (spki.size() != sizeof kSpkiPrefix + 64 ||
      !std::equal(std::begin(kSpkiPrefix), std::end(kSpkiPrefix), spki.begin()))
    return std::nullopt;
  P256Point point{};
  std::copy(spki.begin() + sizeof kSpkiPrefix, spki.end(), point.begin());
  return point;
}

std::optional<P256RawSignature> p256_signature_from_der(std::span<const unsigned char> der) {
  // Two integers of at most 33 bytes each make at most 70 bytes: the short length form only.
  if (der.size() < 2 || der[0] != 0x30 || der[1] >= 0x80 || der.size() != 2 + size_t(der[1])) return std::nullopt;
  auto body = der.subspan(2);
  P256RawSignature raw{};
  if (!read_integer(body, raw.data()) || !read_integer(body, raw.data() + 32) || !body.empty()) return std::nullopt;
  return raw;
}

Result<bool> verify_p256_sha256_any(std::span<const std::string> public_keys, std::string_view message,
                                    std::span<const unsigned char> der_signature) {
  std::optional<Error> unusable;
  for (const auto& key : public_keys) {
    auto bytes = std::span(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    auto verdict = verify_p256_sha256(bytes, message, der_signature);
    if (verdict && *verdict) return true;
    if (!verdict && !unusable) unusable = verdict.error();
  }
  if (unusable) return std::unexpected(*unusable);
  return false;
}

}  // namespace tekura::platform
