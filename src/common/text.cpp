#include "common/text.hpp"

#include <utf8proc.h>

namespace tekura {
namespace {

bool is_white_space(utf8proc_int32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Decodes one code point at `pos`; returns its length, or 0 when the bytes there are not UTF-8.
size_t decode_at(std::string_view s, size_t pos, utf8proc_int32_t& cp) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    utf8proc_int32_t cp = 0;
    size_t n = decode_at(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the previous code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    utf8proc_int32_t cp = 0;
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
    utf8proc_int32_t cp = 0;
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
    utf8proc_int32_t cp = 0;
    size_t n = decode_at(bytes, pos, cp);
    if (n > 0) {
      out.append(bytes.substr(pos, n));
      pos += n;
      continue;
    }
    // Skip the maximal prefix of a well-formed sequence, then emit one replacement character.
    auto lead = static_cast<unsigned char>(bytes[pos]);
    // C0, C1 and F5..FF never start a sequence: each stands alone like a stray continuation byte.
    size_t want = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
    size_t skip = 1;
    if (want > 1) {
      while (skip < want && pos + skip < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[pos + skip]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (skip == 1) {
          if (lead == 0xE0) lo = 0xA0;
          if (lead == 0xED) hi = 0x9F;
          if (lead == 0xF0) lo = 0x90;
          if (lead == 0xF4) hi = 0x8F;
        }
        if (b < lo || b > hi) break;
        ++skip;
      }
    }
    out.append("\xEF\xBF\xBD");
    pos += skip;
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
    utf8proc_int32_t cp = 0;
    size_t n = decode_at(text, pos, cp);
    if (n == 0) {
      out.push_back(text[pos++]);
      continue;
    }
    utf8proc_uint8_t buf[4];
    auto len = utf8proc_encode_char(map(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    pos += n;
  }
  return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) { return map_code_points(text, utf8proc_tolower); }
std::string to_upper_unicode(std::string_view text) { return map_code_points(text, utf8proc_toupper); }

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
