// The Unicode character properties the text helpers need, answered from tables generated out of
// utf8proc (tools/unicode-tables), so the Windows build, which has no utf8proc, answers as Linux does.
#pragma once

namespace tekura {

// Unicode's simple (one code point to one) case mappings; a code point without one maps to itself.
char32_t simple_lowercase(char32_t cp);
char32_t simple_uppercase(char32_t cp);

// Unicode's White_Space property.
bool is_white_space(char32_t cp);

}  // namespace tekura
