/*
 * Turns the raw bytes of a ticket into UTF-8 text that a person can read. One pass walks the bytes
 * with an index: each branch recognises a command or a character, appends its text or marker, and
 * moves the index past everything it consumed. No printer state is kept between commands, so
 * styles and layout leave no trace in the result.
 */
#include <fmt/format.h>

#include <array>
#include <string_view>

#include "virtual_printer.hpp"

namespace tekura::tools {
namespace {

// Code page 850's upper half, with the euro at 0xD5 as in code page 858.
constexpr std::array<std::string_view, 128> upper_half = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",  //
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "ø", "£", "Ø", "×", "ƒ",  //
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "®", "¬", "½", "¼", "¡", "«", "»",  //
    "░", "▒", "▓", "│", "┤", "Á", "Â", "À", "©", "╣", "║", "╗", "╝", "¢", "¥", "┐",  //
    "└", "┴", "┬", "├", "─", "┼", "ã", "Ã", "╚", "╔", "╩", "╦", "╠", "═", "╬", "¤",  //
    "ð", "Ð", "Ê", "Ë", "È", "€", "Í", "Î", "Ï", "┘", "┌", "█", "▄", "¦", "Ì", "▀",  //
    "Ó", "ß", "Ô", "Ò", "õ", "Õ", "µ", "þ", "Þ", "Ú", "Û", "Ù", "ý", "Ý", "¯", "´",  //
    "-", "±", "‗", "¾", "¶", "§", "÷", "¸", "°", "¨", "·", "¹", "³", "²", "■", " ",
};

}  // namespace

// For example 1B 40 48 69 0A 1D 56 42 00 gives "[INIT]", "Hi" and "[CUT]", each on its own line.
std::string render_ticket(std::span<const uint8_t> b) {
  std::string out;
  auto marker = [&](std::string_view text) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += text;
    out += '\n';
  };
  // Returns int so that -1, for an argument cut off by the end of the ticket, equals no byte
  // value. The index may then jump past the end, which the loop condition handles.
  auto arg = [&](size_t i) -> int { return i < b.size() ? b[i] : -1; };
  for (size_t i = 0; i < b.size();) {
    uint8_t c = b[i];
    if (c == 0x1B) {  // ESC
      int cmd = arg(i + 1);
      if (cmd == '@') {
        marker("[INIT]");
        i += 2;
      } else if (cmd == 'd' || cmd == 'J') {
        marker(fmt::format("[FEED {}]", arg(i + 2)));
        i += 3;
      } else if (cmd == 'B') {
        marker("[BUZZER]");
        i += 4;
      } else if (cmd == 'p') {
        marker("[DRAWER]");
        i += 5;
      } else {
        // Style and layout commands (bold, alignment, code page...) take one argument.
        i += 3;
      }
    } else if (c == 0x1D) {  // GS
      int cmd = arg(i + 1);
      if (cmd == 'V') {
        // Forms 65 and 66 carry one more byte, the feed distance; left unskipped, a distance of
        // 0x30 would print as "0".
        int m = arg(i + 2);
        marker("[CUT]");
        i += (m == 65 || m == 66) ? 4 : 3;
      } else {
        i += 3;
      }
    } else if (c == 0x10 && arg(i + 1) == 0x14) {  // DLE DC4: real-time drawer pulse
      marker("[DRAWER]");
      i += 5;
    } else if (c == '\n' || c == '\t') {
      out += static_cast<char>(c);
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (c >= 0x80) {
      // The table holds strings because each character takes several bytes in UTF-8: 0x82 is entry
      // 2, "é", and 0xD5 is entry 85, "€".
      out += upper_half[c - 0x80];
      ++i;
    } else {
      ++i;  // other control bytes print nothing
    }
  }
  return out;
}

}  // namespace tekura::tools
