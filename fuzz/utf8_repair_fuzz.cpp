// The UTF-8 repair stands between outside bytes (event streams, printer names, paths) and
// everything that needs valid text: JSON output, the panel, the log. The trimming and case helpers
// that run on the same text ride along.
#include "common/text.hpp"
#include "fuzz_check.hpp"

using namespace tekura;

namespace {

// An independent reading of the well-formed byte sequences (Unicode Table 3-7), so the library is
// checked against the rule rather than against itself. Returns how many bytes at `i` form one
// well-formed sequence, or, when they do not, the length of their maximal subpart (at least 1)
// with `valid` false.
size_t next_sequence(std::string_view s, size_t i, bool& valid) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto in = [](unsigned char v, unsigned char lo, unsigned char hi) { return v >= lo && v <= hi; };
  unsigned char lead = byte(0);
  valid = true;
  if (lead < 0x80) return 1;
  size_t len = in(lead, 0xC2, 0xDF) ? 2 : in(lead, 0xE0, 0xEF) ? 3 : in(lead, 0xF0, 0xF4) ? 4 : 0;
  if (len == 0) {
    valid = false;
    return 1;
  }
  for (size_t k = 1; k < len; ++k) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (k == 1) {
      lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
      hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (i + k >= s.size() || !in(byte(k), lo, hi)) {
      valid = false;
      return k;
    }
  }
  return len;
}

bool well_formed(std::string_view s) {
  bool valid = true;
  for (size_t i = 0; i < s.size() && valid; i += next_sequence(s, i, valid)) {
  }
  return valid;
}

// One U+FFFD per maximal subpart, as the Unicode standard's recommended practice says.
std::string reference_repair(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool valid = true;
    size_t n = next_sequence(s, i, valid);
    out += valid ? std::string(s.substr(i, n)) : std::string("\xEF\xBF\xBD");
    i += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = fuzz::as_text(data, size);
  bool valid = well_formed(input);
  fuzz::require(is_valid_utf8(input) == valid, "is_valid_utf8 follows the well-formed sequences");

  auto repaired = utf8_lossy(input);
  fuzz::require(well_formed(repaired), "repaired text is valid UTF-8");
  if (valid) fuzz::require(repaired == input, "valid text is left unchanged");
  fuzz::require(repaired == reference_repair(input), "one replacement per maximal subpart");

  auto trimmed_view = trim(input);
  fuzz::require(trimmed_view.data() >= input.data() &&
                    trimmed_view.data() + trimmed_view.size() <= input.data() + input.size(),
                "trim returns a part of its input");
  fuzz::require(trim(trimmed_view) == trimmed_view, "trimming twice changes nothing");

  if (valid) {
    fuzz::require(well_formed(to_lower_unicode(input)), "lower-casing keeps text valid");
    fuzz::require(well_formed(to_upper_unicode(input)), "upper-casing keeps text valid");
  }
  return 0;
}
