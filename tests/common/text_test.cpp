#include "common/text.hpp"

#include <gtest/gtest.h>

#include "common/json_strict.hpp"

namespace tekura {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  \t http://x \r\n"), "http://x");
  EXPECT_EQ(trim("\u00a0\u3000caja\u2003"), "caja");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("é "), "é");
  EXPECT_EQ(trim("a b"), "a b");
}

TEST(Text, LossyDecodingReplacesEachBadSequence) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\uFFFDb");
  EXPECT_EQ(utf8_lossy("\xe2\x82"), "\uFFFD");  // truncated sequence: one replacement
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_TRUE(is_valid_utf8("Ñandú"));
}

TEST(StrictJson, RefusesRepeatedKeysAtAnyDepth) {
  EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2}})"));
  EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_json_strict(R"([{"x":{"k":1,"k":1}}])"));
  EXPECT_FALSE(parse_json_strict("{"));
}

}  // namespace
}  // namespace tekura
