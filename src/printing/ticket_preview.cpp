#include "printing/ticket_preview.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tekura {
namespace {

// 0x80 to 0xFF; 0xD5 is the euro sign of code page 858, which the agent's own tickets use.
constexpr std::array<std::string_view, 128> kUpperHalf = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç",
    "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù",
    "ÿ", "Ö", "Ü", "ø", "£", "Ø", "×", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º",
    "¿", "®", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "Á", "Â", "À",
    "©", "╣", "║", "╗", "╝", "¢", "¥", "┐",
    "└", "┴", "┬", "├", "─", "┼", "ã", "Ã",
    "╚", "╔", "╩", "╦", "╠", "═", "╬", "¤",
    "ð", "Ð", "Ê", "Ë", "È", "€", "Í", "Î",
    "Ï", "┘", "┌", "█", "▄", "¦", "Ì", "▀",
    "Ó", "ß", "Ô", "Ò", "õ", "Õ", "µ", "þ",
    "Þ", "Ú", "Û", "Ù", "ý", "Ý", "¯", "´",
    "\u00AD", "±", "‗", "¾", "¶", "§", "÷", "¸",
    "°", "¨", "·", "¹", "³", "²", "■", "\u00A0",

};

constexpr unsigned char ESC = 0x1B, GS = 0x1D, DLE = 0x10, FS = 0x1C;

// Walks the bytes once; every command either vanishes or leaves a short tag. A command cut off by
// the end of the bytes ends the text there.
class Renderer {
 public:
  Renderer(std::string_view bytes, size_t max_text) : in_(bytes), max_text_(max_text) {}

  std::string run() {
    while (at_ < in_.size()) {
      // Each step adds a whole character or tag, so the text ends on a character's boundary.
      if (out_.size() >= max_text_) {
        line_tag("(recortado)");
        return finish();
      }
      unsigned char b = byte(at_++);
      switch (b) {
        case '\n': out_ += '\n'; break;
        case '\t': out_ += '\t'; break;
        case 0x0C: out_ += '\n'; break;  // form feed: prints a page-mode page
        case ESC: if (!esc()) return finish(); break;
        case GS: if (!gs()) return finish(); break;
        case DLE: if (!dle()) return finish(); break;
        case FS: if (!fs()) return finish(); break;
        default: out_ += cp850_to_utf8(b); break;
      }
    }
    return finish();
  }

 private:
  unsigned char byte(size_t i) const { return static_cast<unsigned char>(in_[i]); }
  bool has(size_t n) const { return at_ + n <= in_.size(); }
  // Skips `n` parameter bytes; false when the bytes end first.
  bool skip(size_t n) {
    if (!has(n)) return false;
    at_ += n;
    return true;
  }
  bool param(unsigned char& value) {
    if (!has(1)) return false;
    value = byte(at_++);
    return true;
  }
  size_t word(size_t i) const { return byte(i) + 256u * byte(i + 1); }

  void tag(std::string_view text) { out_ += text; }
  // Tags that stand for paper leaving the printer sit on a line of their own.
  void line_tag(std::string_view text) {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    out_ += text;
    out_ += '\n';
  }
  void set_bold(bool on) {
    if (on != bold_) tag(on ? "[NEGRITA]" : "[/NEGRITA]");
    bold_ = on;
  }
  void set_big(bool on) {
    if (on != big_) tag(on ? "[GRANDE]" : "[/GRANDE]");
    big_ = on;
  }
  void set_underline(bool on) {
    if (on != underline_) tag(on ? "[SUBRAYADO]" : "[/SUBRAYADO]");
    underline_ = on;
  }
  std::string finish() {
    set_underline(false);
    set_big(false);
    set_bold(false);
    return std::move(out_);
  }

  bool esc() {
    unsigned char code = 0, n = 0;
    if (!param(code)) return false;
    switch (code) {
      case '@':  // initialise: every mode back to normal
        set_underline(false);
        set_big(false);
        set_bold(false);
        return true;
      case 'E': case 'G':
        if (!param(n)) return false;
        set_bold(n & 1);
        return true;
      case '-':
        if (!param(n)) return false;
        set_underline(n & 3);
        return true;
      case '!':
        if (!param(n)) return false;
        // Modes that end close before those that begin open, so the tags nest.
        if (!(n & 0x80)) set_underline(false);
        if (!(n & 0x30)) set_big(false);
        if (!(n & 0x08)) set_bold(false);
        if (n & 0x08) set_bold(true);
        if (n & 0x30) set_big(true);
        if (n & 0x80) set_underline(true);
        return true;
      case 'd':
        if (!param(n)) return false;
        out_.append(std::min<size_t>(n, 10), '\n');
        return true;
      case 'J':
        if (!param(n)) return false;
        out_ += '\n';
        return true;
      case 'B':
        if (!skip(2)) return false;
        line_tag("[PITIDO]");
        return true;
      case 'p':
        if (!skip(3)) return false;
        line_tag("[CAJÓN]");
        return true;
      case 'i': case 'm':
        line_tag("[CORTE]");
        return true;
      case '2': case '<': case 'L': case 'S': case 'F': case 'K':
        return true;
      case '$': case '\\':
        return skip(2);
      case 'c':
        return skip(2);
      case 'W':
        return skip(8);
      case '*': {  // bit image: m nL nH, then columns of 1 or 3 bytes
        if (!has(3)) return false;
        unsigned char m = byte(at_);
        size_t columns = word(at_ + 1);
        at_ += 3;
        if (!skip(columns * (m <= 1 ? 1 : 3))) return false;
        line_tag("[IMAGEN]");
        return true;
      }
      case 'D':  // tab stops, up to a NUL
        while (has(1))
          if (byte(at_++) == 0) return true;
        return false;
      case '&': {  // user-defined characters: y c1 c2, then per character a width and y*width bytes
        unsigned char y = 0, c1 = 0, c2 = 0;
        if (!param(y) || !param(c1) || !param(c2)) return false;
        for (int c = c1; c <= c2; ++c) {
          unsigned char x = 0;
          if (!param(x) || !skip(size_t{y} * x)) return false;
        }
        return true;
      }
      default:  // every other ESC command of the printers we meet takes one parameter
        return skip(1);
    }
  }

  bool gs() {
    unsigned char code = 0, n = 0;
    if (!param(code)) return false;
    switch (code) {
      case 'V': {
        if (!param(n)) return false;
        if (n >= 65 && !skip(1)) return false;  // cut after feeding: one more byte
        line_tag("[CORTE]");
        return true;
      }
      case '!':
        if (!param(n)) return false;
        set_big(n != 0);
        return true;
      case 'k': {  // barcode: m, then data up to a NUL (m 0 to 6) or a length and the data
        unsigned char m = 0;
        if (!param(m)) return false;
        if (m <= 6) {
          for (;;) {
            if (!has(1)) return false;
            if (byte(at_++) == 0) break;
          }
        } else if (!param(n) || !skip(n)) {
          return false;
        }
        line_tag("[CÓDIGO DE BARRAS]");
        return true;
      }
      case '(': {  // GS ( fn pL pH cn fn2 ...: a length, then that many bytes
        unsigned char fn = 0;
        if (!param(fn) || !has(2)) return false;
        size_t length = word(at_);
        at_ += 2;
        if (!has(length)) return false;
        unsigned char sub = length >= 2 ? byte(at_ + 1) : 0;
        at_ += length;
        if (fn == 'k' && sub == 81) line_tag("[QR]");      // print the stored symbol
        if (fn == 'L' && (sub == 50 || sub == 51)) line_tag("[IMAGEN]");
        return true;
      }
      case 'v': {  // raster image: m xL xH yL yH, then x*y bytes
        if (!skip(1) || !has(5)) return false;
        size_t x = word(at_ + 1), y = word(at_ + 3);
        at_ += 5;
        if (!skip(x * y)) return false;
        line_tag("[IMAGEN]");
        return true;
      }
      case '*': {  // define a downloaded image: x y, then x*y*8 bytes
        unsigned char x = 0, y = 0;
        if (!param(x) || !param(y)) return false;
        return skip(size_t{x} * y * 8);
      }
      case '/':
        if (!skip(1)) return false;
        line_tag("[IMAGEN]");
        return true;
      case 'L': case 'W': case '$': case 'P': case '\\':
        return skip(2);
      default:  // GS B, b, H, f, h, w, a, r, I...: one parameter
        return skip(1);
    }
  }

  bool dle() {
    unsigned char code = 0, fn = 0;
    if (!param(code)) return false;
    if (code != 0x14) return skip(1);  // DLE EOT n, DLE ENQ n: status requests
    if (!param(fn)) return false;
    if (fn == 1) {
      if (!skip(2)) return false;
      line_tag("[CAJÓN]");
      return true;
    }
    return skip(fn == 8 ? 7 : 2);
  }

  bool fs() {
    unsigned char code = 0;
    if (!param(code)) return false;
    switch (code) {
      case 'p':
        if (!skip(2)) return false;
        line_tag("[IMAGEN]");
        return true;
      case '.': case '&':
        return true;
      case 'S':
        return skip(2);
      default:
        return skip(1);
    }
  }

  std::string_view in_;
  size_t max_text_;
  size_t at_ = 0;
  std::string out_;
  bool bold_ = false, big_ = false, underline_ = false;
};

}  // namespace

std::string_view cp850_to_utf8(unsigned char byte) {
  static constexpr std::array<std::string_view, 128> kAscii = [] {
    std::array<std::string_view, 128> t{};
    constexpr std::string_view printable =
        " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
    for (size_t i = 0; i < printable.size(); ++i) t[0x20 + i] = printable.substr(i, 1);
    return t;
  }();
  return byte < 0x80 ? kAscii[byte] : kUpperHalf[byte - 0x80];
}

std::string render_ticket_text(std::string_view bytes, size_t max_text) { return Renderer(bytes, max_text).run(); }

}  // namespace tekura
