// CRC-32 (IEEE), enough to tell a torn or damaged record from a whole one.
#pragma once

#include <cstdint>
#include <string_view>

namespace tekura {

uint32_t crc32(std::string_view bytes);

}  // namespace tekura
