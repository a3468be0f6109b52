// The generated tables and our UTF-8 decoder against utf8proc, the library they replace, over every
// code point. Linux only: the Windows build has no utf8proc, and compiles the same tables.
#include <utf8proc.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/unicode_tables.hpp"

namespace tekura {
namespace {

std::string encoded(utf8proc_int32_t cp) {
  utf8proc_uint8_t bytes[4];
  auto n = utf8proc_encode_char(cp, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

bool utf8proc_white_space(utf8proc_int32_t cp) {
  // utf8proc has no White_Space property: it is the separators plus six controls (PropList.txt).
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  auto category = utf8proc_category(cp);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

bool utf8proc_valid(const std::string& bytes) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(bytes.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// Collects mismatches instead of failing on each, so a bad table reports a readable handful.
struct Mismatches {
  std::vector<std::string> seen;
  size_t count = 0;
  void add(std::string what) {
    if (++count <= 10) seen.push_back(std::move(what));
  }
  std::string report() const {
    std::string out = std::to_string(count) + " mismatches, first:";
    for (const auto& s : seen) out += "\n  " + s;
    return out;
  }
};

TEST(UnicodeTables, EveryCodePointAnswersAsUtf8proc) {
  Mismatches bad;
  for (utf8proc_int32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    auto c = static_cast<char32_t>(cp);
    if (simple_lowercase(c) != static_cast<char32_t>(utf8proc_tolower(cp)))
      bad.add(fmt::format("lower of U+{:04X}", cp));
    if (simple_uppercase(c) != static_cast<char32_t>(utf8proc_toupper(cp)))
      bad.add(fmt::format("upper of U+{:04X}", cp));
    if (is_white_space(c) != utf8proc_white_space(cp)) bad.add(fmt::format("white space U+{:04X}", cp));
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // no UTF-8 form
    // Through the text helpers too: our decoder and encoder around the tables.
    std::string text = encoded(cp);
    if (to_lower_unicode(text) != encoded(utf8proc_tolower(cp))) bad.add(fmt::format("to_lower_unicode U+{:04X}", cp));
    if (to_upper_unicode(text) != encoded(utf8proc_toupper(cp))) bad.add(fmt::format("to_upper_unicode U+{:04X}", cp));
    if (trim(text).empty() != utf8proc_white_space(cp)) bad.add(fmt::format("trim U+{:04X}", cp));
  }
  EXPECT_EQ(bad.count, 0u) << bad.report();
}

TEST(UnicodeTables, DecoderAcceptsWhatUtf8procAccepts) {
  // Every sequence of up to three bytes, and four-byte ones around each boundary of their lead and
  // continuation bytes: overlongs, surrogates, code points past U+10FFFF, truncations.
  Mismatches bad;
  auto check = [&](const std::string& bytes) {
    if (is_valid_utf8(bytes) != utf8proc_valid(bytes)) {
      std::string hex;
      for (unsigned char b : bytes) hex += fmt::format(" {:02X}", b);
      bad.add("bytes" + hex);
    }
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      check({static_cast<char>(a), static_cast<char>(b)});
      for (int c = 0; c < 256; ++c) check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
    }
  }
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int lead = 0xEF; lead <= 0xF5; ++lead)
    for (int second = 0; second < 256; ++second)
      for (unsigned char third : edges)
        for (unsigned char fourth : edges)
          check({static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                 static_cast<char>(fourth)});
  EXPECT_EQ(bad.count, 0u) << bad.report();
}

}  // namespace
}  // namespace tekura
