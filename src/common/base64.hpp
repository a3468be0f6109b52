// Standard Base64 (RFC 4648 alphabet, "=" padding) with a strict decoder.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tekura {

std::string base64_encode(std::string_view bytes);

// Accepts only canonical padded input: length a multiple of four, "=" only as the final one or two
// characters, no white space, and zero bits in the unused tail of the last symbol. Anything else
// yields nothing, so a corrupted ticket is never half-printed.
std::optional<std::string> base64_decode(std::string_view text);
// The same, saying what is wrong (in Spanish) when the text is refused.
std::expected<std::string, std::string> base64_decode_checked(std::string_view text);

}  // namespace tekura
