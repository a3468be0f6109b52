// Comparison of secrets (the panel token, the administrator PIN) in time that does not tell where
// a guess went wrong.
#pragma once

#include <string_view>

namespace tekura {

// True when `a` and `b` hold the same bytes. Texts of equal length take the same time whatever
// their content; a length mismatch answers at once, so the length itself is not hidden.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace tekura
