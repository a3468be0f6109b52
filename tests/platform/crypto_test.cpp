#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/base64.hpp"

namespace tekura::platform {
namespace {

std::string hex(const Sha256Digest& digest) {
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

const std::string kMillionA(1'000'000, 'a');
constexpr const char* kMillionADigest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256, KnownAnswers) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block's padding, so a second block follows.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // Bytes are bytes: a NUL must not end the input.
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
      {kMillionA, kMillionADigest},
  };
  for (const auto& c : cases) {
    auto digest = sha256(c.input);
    ASSERT_TRUE(digest) << digest.error().full_text();
    EXPECT_EQ(hex(*digest), c.digest) << "input of " << c.input.size() << " bytes";
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  // Pieces that end inside, at and across 64-byte block boundaries, an empty one among them.
  Sha256 hash;
  size_t sizes[] = {1, 62, 0, 1, 64, 65, 127, 4096, 70'000};
  size_t given = 0;
  for (size_t size : sizes) {
    hash.update(std::string_view(kMillionA).substr(given, size));
    given += size;
  }
  hash.update(std::string_view(kMillionA).substr(given));
  auto digest = hash.finish();
  ASSERT_TRUE(digest) << digest.error().full_text();
  EXPECT_EQ(hex(*digest), kMillionADigest);
  // A spent hash says so instead of answering a digest of nothing.
  EXPECT_FALSE(hash.finish());
}

TEST(RandomBytes, FillEveryByteAndDifferEachTime) {
  std::array<unsigned char, 32> first{}, second{};
  ASSERT_TRUE(fill_random(first));
  ASSERT_TRUE(fill_random(second));
  EXPECT_NE(first, second);
  // All 32 bytes equal would mean a stuck generator or a fill that stopped short (2^-248 by chance).
  EXPECT_FALSE(std::all_of(first.begin(), first.end(), [&](unsigned char b) { return b == first[0]; }));
  EXPECT_TRUE(fill_random({}));
}

// Two P-256 key pairs made with openssl (ecparam -genkey; ec -pubout -outform DER) and their
// signatures of one manifest (dgst -sha256 -sign), as the release script publishes them.
std::string unbase64(std::string_view text) { return *base64_decode(text); }
const std::string kKeyA = unbase64(
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEqEWRsKDHSCTTIRNv3db54NV24GnMGxYFJb0SXAN53NFlNDTybRjAy3Gidc+JdN4YxgBfz4ilhZ0osnFRHj66UQ==");
const std::string kKeyB = unbase64(
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAESQGuqw0Tj/ywkI1ME3ac5LFxguerhmfYjQAaaB5qifnzYHhMHK/8intm0+ykZ2l0j2cOTvnRCjd4kYlJoN7XCA==");
const std::string kManifest = "{\"version\":\"1.3.0\",\"sha256\":\"ab\"}\n";
const std::string kSignedByA =
    unbase64("MEYCIQCxgGVUpbe8fpnnyoZKMHLGVBMeLIEV8yEI1jGO0c1r3QIhANZtMLBkn9JzBLZF8VuKAJNpVGeqDSI8ds8ekoZwS57i");
const std::string kSignedByB =
    unbase64("MEYCIQCSN7g0Vo4f2y0O9qkvW8rXIeVrZuT9voU60eCsCg2j1wIhALAy4Ui0ZMXQ8idHFP1w48HsujJyyKJXqjeMBLtP8pm0");

std::string flip_byte(std::string text, size_t at) {
  text[at] = static_cast<char>(text[at] ^ 0x01);
  return text;
}

std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(P256Signature, OnlyATrustedKeysSignatureOverTheExactBytesPasses) {
  // r with a needless leading zero: the same number, in a form OpenSSL does not accept either.
  std::string padded_r = kSignedByA;
  padded_r.insert(4, 1, '\0');
  padded_r[1] = static_cast<char>(padded_r[1] + 1);
  padded_r[3] = static_cast<char>(padded_r[3] + 1);
  struct Case {
    const char* name;
    std::vector<std::string> trusted;
    std::string message;
    std::string signature;
    bool valid;
  } cases[] = {
      {"good", {kKeyA}, kManifest, kSignedByA, true},
      {"wrong key", {kKeyB}, kManifest, kSignedByA, false},
      {"one changed byte in the manifest", {kKeyA}, flip_byte(kManifest, 14), kSignedByA, false},
      {"one more byte in the manifest", {kKeyA}, kManifest + " ", kSignedByA, false},
      {"one changed byte in s", {kKeyA}, kManifest, flip_byte(kSignedByA, kSignedByA.size() - 1), false},
      {"truncated", {kKeyA}, kManifest, kSignedByA.substr(0, kSignedByA.size() - 1), false},
      {"trailing byte", {kKeyA}, kManifest, kSignedByA + '\0', false},
      {"missing", {kKeyA}, kManifest, "", false},
      {"not DER", {kKeyA}, kManifest, std::string(64, 'x'), false},
      {"non-canonical DER", {kKeyA}, kManifest, padded_r, false},
      {"rotated key: the new one signs, both trusted", {kKeyA, kKeyB}, kManifest, kSignedByB, true},
      {"rotated key: the old one still signs", {kKeyB, kKeyA}, kManifest, kSignedByA, true},
      {"no trusted key", {}, kManifest, kSignedByA, false},
  };
  for (const auto& c : cases) {
    auto verdict = verify_p256_sha256_any(c.trusted, c.message, bytes_of(c.signature));
    ASSERT_TRUE(verdict) << c.name << ": " << verdict.error().full_text();
    EXPECT_EQ(*verdict, c.valid) << c.name;
  }
}

TEST(P256Signature, AKeyThatIsNotP256IsAnErrorUnlessAnotherKeyVerifies) {
  std::string broken = kKeyA.substr(0, 40);
  auto alone = verify_p256_sha256_any(std::vector{broken}, kManifest, bytes_of(kSignedByA));
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().message, "clave pública de actualización no válida");
  auto with_good = verify_p256_sha256_any(std::vector{broken, kKeyA}, kManifest, bytes_of(kSignedByA));
  ASSERT_TRUE(with_good);
  EXPECT_TRUE(*with_good);
  // A point that is not on the curve is refused by the system's own key import.
  std::string off_curve = flip_byte(kKeyA, kKeyA.size() - 1);
  auto refused = verify_p256_sha256(bytes_of(off_curve), kManifest, bytes_of(kSignedByA));
  EXPECT_TRUE(!refused || !*refused);
}

TEST(P256Signature, DerToRawKeepsBothNumbersRightAligned) {
  // SEQUENCE { INTEGER 1, INTEGER 00 80 } (0x80 needs its leading zero to stay positive).
  const unsigned char der[] = {0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x02, 0x00, 0x80};
  auto raw = p256_signature_from_der(der);
  ASSERT_TRUE(raw);
  P256RawSignature expected{};
  expected[31] = 0x01;
  expected[63] = 0x80;
  EXPECT_EQ(*raw, expected);
  const unsigned char negative[] = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x80};
  EXPECT_FALSE(p256_signature_from_der(negative));
}

}  // namespace
}  // namespace tekura::platform
