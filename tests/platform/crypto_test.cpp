#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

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

}  // namespace
}  // namespace tekura::platform
