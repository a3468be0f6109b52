#include "printing/escpos_status.hpp"

#include <string_view>
#include <vector>

namespace tekura {
namespace {

constexpr uint8_t bit(int n) { return static_cast<uint8_t>(1u << n); }

}  // namespace

std::array<uint8_t, 3> status_request(int n) { return {0x10, 0x04, static_cast<uint8_t>(n)}; }

bool is_status_answer(uint8_t byte) { return (byte & 0x93) == 0x12; }

std::optional<std::string> status_problem_text(const StatusAnswers& answers) {
  // Bits of an answer that is missing or malformed read as clear: we only report what we were told.
  auto set = [&](int request, uint8_t mask) {
    const auto& answer = answers[static_cast<size_t>(request - 1)];
    return answer && is_status_answer(*answer) && (*answer & mask) != 0;
  };
  const bool offline = set(1, status_offline_bit);
  const bool cover_open = set(2, bit(2));
  const bool feeding = set(2, bit(3));
  // Either sensor answer is enough: some printers report paper end only on the offline cause.
  const bool paper_end = set(2, bit(5)) || set(4, bit(5) | bit(6));
  const bool error = set(2, bit(6));
  const bool mechanical = set(3, bit(2));
  const bool cutter = set(3, bit(3));
  const bool unrecoverable = set(3, bit(5));
  const bool recoverable = set(3, bit(6));
  // An empty roll also trips the near-end sensor; saying both would only blur the message.
  const bool near_end = !paper_end && set(4, bit(2) | bit(3));
  const bool error_named = mechanical || cutter || unrecoverable || recoverable;

  std::vector<std::string_view> problems;
  auto add = [&](bool present, std::string_view text) {
    if (present) problems.push_back(text);
  };
  add(paper_end, "Sin papel");
  add(cover_open, "Tapa abierta");
  add(cutter, "Error de cortador");
  add(mechanical, "Error mecánico");
  add(unrecoverable, "Error irrecuperable");
  add(recoverable, "Error recuperable");
  // The offline cause says "error" without which one when the error answer is missing.
  add(error && !error_named, "Error en la impresora");
  add(feeding, "Alimentando papel");
  add(near_end, "Papel por acabarse");
  // Paper end, an open cover, feeding and errors all take the printer offline; "offline" is news
  // only when none of them explains it.
  add(offline && !(paper_end || cover_open || feeding || error || error_named), "Fuera de línea");

  if (problems.empty()) return std::nullopt;
  std::string text;
  for (auto p : problems) {
    if (!text.empty()) text += ", ";
    text += p;
  }
  return text;
}

}  // namespace tekura
