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

TEST(Text, LossyDecodingFollowsTheMaximalSubpartRule) {
  // The Unicode Standard's own examples (chapter 3, "U+FFFD Substitution of Maximal Subparts").
  const std::string R = "\uFFFD";
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"non-shortest forms", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", R + R + R + R + R + R + R + R + "A"},
      {"surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", R + R + R + R + R + R + R + R + "A"},
      {"other ill-formed", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", R + R + R + R + R + "A" + R + R + "B"},
      {"truncated sequences", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", R + R + R + R + "A"},
      {"F5 and above never lead", "\xF5\x80\x80", R + R + R},
      {"FE FF", "\xFE\xFF", R + R},
      {"valid text untouched", "Se\xC3\xB1" "al \xF0\x9F\x8D\x95", "Señal 🍕"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << c.name;
}

TEST(Text, CaseMappingIsSimpleAndKeepsBadBytes) {
  // Simple mappings, one code point to one, with utf8proc's answers on every system: "ß" goes to
  // "ẞ", never to "SS", and the title-case "ǅ" to its lower and upper forms. Bytes that are not
  // UTF-8 pass unchanged.
  struct Case {
    std::string text, lower, upper;
  } cases[] = {
      {"ÑANDÚ Straße ǅ", "ñandú straße ǆ", "ÑANDÚ STRAẞE Ǆ"},
      {"Ωμέγα ΣΊΣ", "ωμέγα σίσ", "ΩΜΈΓΑ ΣΊΣ"},
      {"ẞ İ", "ß i", "ẞ İ"},  // İ to a plain i: its dotted form is two code points
      {"a\xff" "B\xe2\x82", "a\xff" "b\xe2\x82", "A\xff" "B\xe2\x82"},
      {"𐐀𐐨", "𐐨𐐨", "𐐀𐐀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower_unicode(c.text), c.lower) << c.text;
    EXPECT_EQ(to_upper_unicode(c.text), c.upper) << c.text;
  }
}

// A backend text must not be able to start a line of its own in the diagnostic log, nor make one
// read differently from what it holds.
TEST(Text, LogLineEscapingLeavesNoWayToBreakOrDisguiseALine) {
  struct Case {
    const char* name;
    std::string text;
    std::string logged;
  } cases[] = {
      {"plain Spanish text untouched", "Pedido #12 impreso en Cocina (ñandú, 🍕)", "Pedido #12 impreso en Cocina (ñandú, 🍕)"},
      {"a forged line", "#1\n[2026-01-01 00:00:00] [info] Panel: http://x", "#1\\n[2026-01-01 00:00:00] [info] Panel: http://x"},
      {"CR alone rewrites a terminal line", "ok\rPanel", "ok\\rPanel"},
      {"CRLF and tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
      {"other C0 and DEL", std::string("\x00\x1b[31m\x7f", 7), "\\x00\\x1b[31m\\x7f"},
      {"C1 controls, NEL among them", "a\u0085b\u009bc", "a\\u0085b\\u009bc"},
      {"Unicode line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"bidi overrides and isolates", "x\u202ey\u2066z\u2069", "x\\u202ey\\u2066z\\u2069"},
      {"bytes that are not UTF-8", "a\xff\xe2\x82", "a\\xff\\xe2\\x82"},
      {"backslashes stay as written", "C:\\Users\\caja\\n", "C:\\Users\\caja\\n"},
      {"nearby printable characters stay", "\u00a0\u00a1\u200b\u2030", "\u00a0\u00a1\u200b\u2030"},
      {"both ends of each escaped range", "\u0080\u009f\u202a\u202e\u2066\u2069",
       "\\u0080\\u009f\\u202a\\u202e\\u2066\\u2069"},
      {"just outside them", "\u00a0\u2029x\u2027\u202f\u2065\u206a", "\u00a0\\u2029x\u2027\u202f\u2065\u206a"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_log_line(c.text), c.logged) << c.name;
}

TEST(StrictJson, RepeatedKeysKeepTheLastValueAndOnlyRealJsonParses) {
  struct Case {
    const char* text;
    std::optional<json> value;
  } cases[] = {
      {R"({"a":1,"b":{"a":2}})", json{{"a", 1}, {"b", {{"a", 2}}}}},
      {R"({"a":1,"a":2})", json{{"a", 2}}},
      {R"([{"x":{"k":1,"k":3}}])", json::array({{{"x", {{"k", 3}}}}})},
      {"{", std::nullopt},
      {R"({"a":1,})", std::nullopt},
      {"{\"a\":1 /* no */}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json_strict(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace tekura
