// A ticket's ESC/POS bytes as plain text, so support can read what a printer was sent: printable
// bytes decoded from code page 850 (euro at 0xD5, as the agent's own tickets use it), line feeds
// kept, and every command either dropped or shown as a short Spanish tag such as [CORTE].
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tekura {

// A ticket sent by the backend may be any size; what support reads stops after about `max_text`
// bytes of text with "(recortado)" on a line of its own.
inline constexpr size_t kPreviewMaxText = 256 * 1024;
std::string render_ticket_text(std::string_view bytes, size_t max_text = kPreviewMaxText);

// One byte of code page 850 (with the euro at 0xD5) as UTF-8; control bytes give nothing.
std::string_view cp850_to_utf8(unsigned char byte);

}  // namespace tekura
