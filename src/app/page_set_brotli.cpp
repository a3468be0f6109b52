/*
 * Unpacks embedded pages stored as brotli streams.
 */
#include <brotli/decode.h>

#include "app/page_set.hpp"

namespace tekura {

std::optional<std::string> unpack_page(const PageEntry& entry) {
  std::string body(entry.original_size, '\0');
  // Goes in as the room in body and comes back as the bytes written, hence the comparison below.
  size_t decoded_size = body.size();
  auto result = BrotliDecoderDecompress(entry.size, entry.data, &decoded_size, reinterpret_cast<uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry.original_size) return std::nullopt;
  return body;
}

}  // namespace tekura
