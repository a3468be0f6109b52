#include "common/constant_time.hpp"

namespace tekura {

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The differences gather in a volatile: every byte's step must happen as written, so the
  // compiler can neither stop at the first difference nor put a memcmp in the loop's place.
  volatile unsigned char differences = 0;
  for (size_t i = 0; i < a.size(); ++i)
    differences =
        static_cast<unsigned char>(differences | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return differences == 0;
}

}  // namespace tekura
