/*
 * Checks that encoding then decoding gives back the same bytes, and that the decoder yields no
 * value for text that isn't the one exact encoding of some bytes.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

namespace tekura {
namespace {

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 0 to 4 cover each remainder modulo 3, so both padding forms and none; only 256
  // includes byte 0xFF.
  for (size_t len : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    auto part = all.substr(0, len);
    EXPECT_EQ(base64_decode(base64_encode(part)), part) << len;
  }
  EXPECT_EQ(base64_encode("\x1b@Hola"), "G0BIb2xh");
}

TEST(Base64, StrictDecoderRefusesNonCanonicalText) {
  struct Case {
    const char* text;
    bool ok;
  };
  // In "TR==", R is 17 (010001), whose low four bits belong to no byte.
  for (auto [text, ok] : {Case{"TWE=", true}, Case{"TWFu", true}, Case{"TQ==", true}, Case{"", true},
                          Case{"TWE", false},      // padding missing
                          Case{"TQ=", false},      // padding short
                          Case{"TR==", false},     // non-zero trailing bits
                          Case{"TWF=", false},     // non-zero trailing bits
                          Case{"TW=u", false},     // "=" in the middle
                          Case{"TWFu\n", false},   // white space
                          Case{"TWE-", false},     // URL-safe alphabet
                          Case{"TWFuTQ==TWFu", false}}) {
    EXPECT_EQ(base64_decode(text).has_value(), ok) << text;
  }
}

}  // namespace
}  // namespace tekura
