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

// The text as one line of the diagnostic log: every character that could end the line or disguise it
// (C0 controls with CR and LF, DEL, C1 controls, the Unicode line and paragraph separators, the bidi
// embedding and isolate controls) becomes an escape (\n, \x1b, \u2028), and each byte that is not
// UTF-8 becomes \xNN. Everything else stays as it is, accents and backslashes included: a written "\n"
// can only pass for an escape inside its own line, and Windows paths stay readable.
std::string escape_for_log_line(std::string_view text);

// Equality ignoring ASCII letter case only.
bool iequals_ascii(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view text);

}  // namespace tekura
