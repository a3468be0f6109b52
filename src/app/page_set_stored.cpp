/*
 * Copies pages embedded uncompressed, so both recorded sizes must agree before copying.
 */
#include "app/page_set.hpp"

namespace tekura {

std::optional<std::string> unpack_page(const PageEntry& entry) {
  if (entry.size != entry.original_size) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(entry.data), entry.size);
}

}  // namespace tekura
