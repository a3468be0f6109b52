/*
 * Turns bytes into padded Base64 text and back, three bytes to four symbols at a time. One
 * alphabet serves both ways: the encoder indexes it, and the decoder uses a reverse table derived
 * from it at compile time. The checked decoder does the work and gives a reason for refusal, which
 * the optional form drops.
 */
#include "common/base64.hpp"

#include <array>
#include <cstdint>

namespace tekura {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A byte outside the alphabet, "=" included, maps to -1; "A" maps to 0 and "/" to 63.
constexpr std::array<int8_t, 256> make_reverse() {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto kReverse = make_reverse();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Where char is signed, a byte of 0x80 or above would sign-extend over its neighbours' bits
    // without the uint8_t casts.
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto decoded = base64_decode_checked(text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::expected<std::string, std::string> base64_decode_checked(std::string_view text) {
  auto refuse = [](std::string why) { return std::unexpected(std::move(why)); };
  if (text.size() % 4 != 0)
    return refuse("longitud " + std::to_string(text.size()) + " no es múltiplo de 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last) {
      // Only the last group may be padded: "TQ==" gives pad 2 and one byte.
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (k >= 4 - pad) {
        // Keeps the group aligned to 24 bits for the leftover check below: in "TR==" the R (17)
        // leaves 0x1000, so it is refused.
        v <<= 6;
        continue;
      }
      int8_t d = kReverse[static_cast<unsigned char>(text[i + k])];
      if (d < 0)  // also rejects a stray "=" in the middle
        return refuse("símbolo inválido en la posición " + std::to_string(i + static_cast<size_t>(k)));
      v = (v << 6) | uint32_t(d);
    }
    out += char((v >> 16) & 0xFF);
    if (pad < 2) out += char((v >> 8) & 0xFF);
    if (pad < 1) out += char(v & 0xFF);
    // Non-zero bits in the padding's place mean the text was not produced by an encoder.
    if ((pad == 2 && (v & 0xFFFF) != 0) || (pad == 1 && (v & 0xFF) != 0))
      return refuse("bits sobrantes en el último símbolo");
  }
  return out;
}

}  // namespace tekura
