#include "common/text.hpp"

#include "common/unicode_tables.hpp"

namespace tekura {
namespace {

// The bytes allowed right after a lead byte. Past E0, ED, F0 and F4 the range narrows (Unicode
// Table 3-7), which is what rules out overlong forms, surrogates and code points above U+10FFFF.
struct ByteRange {
  unsigned char lo, hi;
};
ByteRange second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

// The length of the sequence a lead byte starts; 0 for bytes that never start one (continuation
// bytes, C0 and C1, whose sequences would all be overlong, and F5..FF, beyond U+10FFFF).
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many bytes at `pos` belong to one sequence: the whole of a well-formed one (valid, with its
// code point in `cp`), else the maximal subpart that one replacement character stands for (at least 1).
size_t read_sequence(std::string_view s, size_t pos, bool& valid, char32_t& cp) {
  auto lead = static_cast<unsigned char>(s[pos]);
  size_t want = sequence_length(lead);
  valid = false;
  if (want == 0) return 1;
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = lead & kLeadBits[want];
  for (size_t k = 1; k < want; ++k) {
    ByteRange allowed = k == 1 ? second_byte_range(lead) : ByteRange{0x80, 0xBF};
    if (pos + k >= s.size()) return k;
    auto b = static_cast<unsigned char>(s[pos + k]);
    if (b < allowed.lo || b > allowed.hi) return k;
    value = (value << 6) | (b & 0x3F);
  }
  valid = true;
  cp = value;
  return want;
}

// Decodes one code point at `pos`; returns its length, or 0 when the bytes there are not UTF-8.
size_t decode_at(std::string_view s, size_t pos, char32_t& cp) {
  bool valid = false;
  size_t n = read_sequence(s, pos, valid, cp);
  return valid ? n : 0;
}

void append_utf8(std::string& out, char32_t cp) {
  auto byte = [&](char32_t b) { out.push_back(static_cast<char>(b)); };
  if (cp < 0x80) {
    byte(cp);
  } else if (cp < 0x800) {
    byte(0xC0 | (cp >> 6));
    byte(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    byte(0xE0 | (cp >> 12));
    byte(0x80 | ((cp >> 6) & 0x3F));
    byte(0x80 | (cp & 0x3F));
  } else {
    byte(0xF0 | (cp >> 18));
    byte(0x80 | ((cp >> 12) & 0x3F));
    byte(0x80 | ((cp >> 6) & 0x3F));
    byte(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    size_t n = decode_at(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the previous code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    size_t n = decode_at(text.substr(0, end), start, cp);
    if (n == 0 || start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp = 0;
    size_t n = decode_at(bytes, pos, cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    bool valid = false;
    char32_t cp = 0;
    size_t n = read_sequence(bytes, pos, valid, cp);
    if (valid)
      out.append(bytes.substr(pos, n));
    else
      out.append("\xEF\xBF\xBD");
    pos += n;
  }
  return out;
}

namespace {

template <typename Map>
std::string map_code_points(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    size_t n = decode_at(text, pos, cp);
    if (n == 0) {
      out.push_back(text[pos++]);
      continue;
    }
    append_utf8(out, map(cp));
    pos += n;
  }
  return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) { return map_code_points(text, simple_lowercase); }
std::string to_upper_unicode(std::string_view text) { return map_code_points(text, simple_uppercase); }

namespace {

bool breaks_or_disguises_a_line(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

void append_hex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

}  // namespace

std::string escape_for_log_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    bool valid = false;
    char32_t cp = 0;
    size_t n = read_sequence(text, pos, valid, cp);
    if (!valid) {
      // The bytes themselves, not U+FFFD: a reader of the log may need to see what was sent.
      for (size_t k = 0; k < n; ++k) append_hex(out, "\\x", static_cast<unsigned char>(text[pos + k]), 2);
    } else if (cp == '\n') {
      out.append("\\n");
    } else if (cp == '\r') {
      out.append("\\r");
    } else if (cp == '\t') {
      out.append("\\t");
    } else if (cp < 0x80 && breaks_or_disguises_a_line(cp)) {
      append_hex(out, "\\x", static_cast<unsigned>(cp), 2);
    } else if (breaks_or_disguises_a_line(cp)) {
      append_hex(out, "\\u", static_cast<unsigned>(cp), 4);
    } else {
      out.append(text.substr(pos, n));
    }
    pos += n;
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tekura
