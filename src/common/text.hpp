// Small text helpers shared by every module (Unicode-aware trimming, UTF-8 checks).
#pragma once

#include <string>
#include <string_view>

namespace tekura {

// Trims Unicode White_Space from both ends, as users expect of pasted addresses and names.
std::string_view trim(std::string_view text);
std::string trimmed(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Replaces each invalid UTF-8 sequence by U+FFFD (maximal subparts, as the Unicode standard advises).
std::string utf8_lossy(std::string_view bytes);

// Lower- or upper-cases every code point (Unicode simple case mapping).
std::string to_lower_unicode(std::string_view text);
std::string to_upper_unicode(std::string_view text);

// Equality ignoring ASCII letter case only.
bool iequals_ascii(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view text);

}  // namespace tekura
