// The plain-text preview of a ticket's ESC/POS bytes: commands dropped or tagged (their parameters
// never leaking into the text), code page 850 decoded, and bytes cut off mid-command.
#include "printing/ticket_preview.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "printing/test_ticket.hpp"

namespace tekura {
namespace {

using namespace std::string_literals;

TEST(TicketPreview, RendersCommandsAsTagsOrNothing) {
  struct Case {
    std::string name, bytes, text;
  };
  const Case cases[] = {
      {"plain lines", "Mesa 4\nTotal 12.000\n"s, "Mesa 4\nTotal 12.000\n"},
      {"initialise, align, code page, spacing: nothing", "\x1b@\x1b" "a1\x1bt\x02\x1b" "3\x0aHola\r\n"s, "Hola\n"},
      {"bold by ESC E", "\x1b" "E\x01Total\x1b" "E\x00\n"s, "[NEGRITA]Total[/NEGRITA]\n"},
      {"bold and size by ESC !", "\x1b!\x38" "2x Pizza\x1b!\x00\n"s, "[NEGRITA][GRANDE]2x Pizza[/GRANDE][/NEGRITA]\n"},
      {"size by GS !", "\x1d!\x11" "MESA 4\x1d!\x00\n"s, "[GRANDE]MESA 4[/GRANDE]\n"},
      {"underline", "\x1b-\x01" "Nota\x1b-\x00\n"s, "[SUBRAYADO]Nota[/SUBRAYADO]\n"},
      {"a mode left on is closed at the end", "\x1b" "E\x01" "Fin"s, "[NEGRITA]Fin[/NEGRITA]"},
      {"full cut after text", "Total\x1dV\x00"s, "Total\n[CORTE]\n"},
      {"partial cut after feeding", "A\n\x1dVB\x03"s, "A\n[CORTE]\n"},
      {"old cut command", "A\n\x1bi"s, "A\n[CORTE]\n"},
      {"feed lines", "A\x1b" "d\x02" "B"s, "A\n\nB"},
      {"buzzer and drawer", "\x1b" "B\x03\x02\x1bp\x00\x19\xfa\x10\x14\x01\x00\x01"s, "[PITIDO]\n[CAJÓN]\n[CAJÓN]\n"},
      {"status request: nothing", "\x10\x04\x01" "A"s, "A"},
      {"barcode, both forms", "\x1dk\x04" "123\x00\x1dkI\x03" "abc"s, "[CÓDIGO DE BARRAS]\n[CÓDIGO DE BARRAS]\n"},
      {"QR stored then printed, data with a line feed", "\x1d(k\x06\x00" "1P0a\nb" "\x1d(k\x03\x00" "1Q0"s, "[QR]\n"},
      {"raster image whose data holds control bytes", "\x1dv0\x00\x01\x00\x02\x00\x0a\x1b" "OK"s, "[IMAGEN]\nOK"},
      {"bit image", "\x1b*\x21\x01\x00\x0a\x0a\x0a" "OK"s, "[IMAGEN]\nOK"},
      {"cut off inside a command", "Hola\x1d(k\x05"s, "Hola"},
      {"cut off after a lone ESC", "Hola\x1b"s, "Hola"},
      {"code page 850 letters, the euro of 858 and the frame", "Se\xa4or caf\x82 \xd5 \xcd\xc4\xb3 \x80\xff"s,
       "Señor café € ═─│ Ç\u00A0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_ticket_text(c.bytes), c.text);
  }
}

// What the agent encodes for its own tickets reads back as it was written.
TEST(TicketPreview, DecodesTheAgentsOwnCodePage) {
  const std::string texts[] = {
      general_test_ticket("12:34:56"),
      "¡Hola! ¿Qué tal? «Añejo» 30° ÁÉÍÑÓÚÜ áéíñóúü € ─│═",
  };
  for (const auto& text : texts) {
    auto bytes = to_printer_codepage(text);
    EXPECT_EQ(render_ticket_text(std::string(bytes.begin(), bytes.end())), text);
  }
  // Every byte of the upper half decodes to one character, none to nothing.
  for (int b = 0x80; b <= 0xFF; ++b) EXPECT_FALSE(cp850_to_utf8(static_cast<unsigned char>(b)).empty()) << b;
}

// A hostile backend's 24 MiB ticket: support reads a bounded text that ends on a whole character
// and says it was cut; one within the bound is left whole.
TEST(TicketPreview, AHugeTicketIsCutAfterItsBoundOnAWholeCharacter) {
  const std::string line = "\xA4\xA4 Año \xD5\n"s;  // ñ, ñ and € are several bytes each in the text
  std::string huge;
  while (huge.size() < 24u << 20) huge += line;
  auto text = render_ticket_text(huge);
  EXPECT_LE(text.size(), kPreviewMaxText + 64);
  EXPECT_TRUE(text.ends_with("\n(recortado)\n")) << text.substr(text.size() - 40);
  EXPECT_TRUE(is_valid_utf8(text)) << "cut inside a character";

  EXPECT_EQ(render_ticket_text(line + line, 2 * render_ticket_text(line).size()), render_ticket_text(line + line));
}

}  // namespace
}  // namespace tekura
