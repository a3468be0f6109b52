// The strict Base64 decoder takes tickets straight from the backend. The input is tried both as
// text to decode and as bytes to encode.
#include "common/base64.hpp"
#include "fuzz_check.hpp"

using namespace tekura;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = fuzz::as_text(data, size);

  auto checked = base64_decode_checked(input);
  auto plain = base64_decode(input);
  fuzz::require(checked.has_value() == plain.has_value(), "both decoders accept the same texts");
  if (checked) {
    fuzz::require(*plain == *checked, "both decoders give the same bytes");
    // Only canonical text is accepted, so it is exactly what the encoder writes for those bytes.
    fuzz::require(base64_encode(*checked) == input, "accepted text is canonical");
  } else {
    fuzz::require(!checked.error().empty(), "a refusal says why");
  }

  auto encoded = base64_encode(input);
  fuzz::require(encoded.size() == (input.size() + 2) / 3 * 4, "encoded length");
  auto decoded = base64_decode(encoded);
  fuzz::require(decoded.has_value() && *decoded == input, "decode(encode(x)) == x");
  return 0;
}
