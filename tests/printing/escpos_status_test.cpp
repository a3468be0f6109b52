#include "printing/escpos_status.hpp"

#include <gtest/gtest.h>

namespace tekura {
namespace {

constexpr int none = -1;

struct Case {
  std::array<int, 4> answers;  // to DLE EOT 1..4; `none` where the printer gave no answer
  const char* text;            // nullptr: no problem
};

StatusAnswers answers_of(const std::array<int, 4>& given) {
  StatusAnswers out;
  for (size_t i = 0; i < given.size(); ++i) {
    if (given[i] != none) out[i] = static_cast<uint8_t>(given[i]);
  }
  return out;
}

TEST(EscposStatus, AnswerBytesGiveTheirProblemTexts) {
  const Case cases[] = {
      // Nothing to report.
      {{0x12, 0x12, 0x12, 0x12}, nullptr},
      {{none, none, none, none}, nullptr},
      {{0x16, 0x12, 0x12, 0x12}, nullptr},  // drawer sensor high: not a printer problem
      {{0x32, 0x12, 0x12, 0x12}, nullptr},  // waiting for online recovery: its cause is what matters
      {{0x52, 0x12, 0x12, 0x12}, nullptr},  // feed button held: the offline cause says more
      // One bit at a time.
      {{0x1A, none, none, none}, "Fuera de línea"},
      {{none, 0x16, none, none}, "Tapa abierta"},
      {{none, 0x1A, none, none}, "Alimentando papel"},
      {{none, 0x32, none, none}, "Sin papel"},
      {{none, 0x52, none, none}, "Error en la impresora"},
      {{none, none, 0x16, none}, "Error mecánico"},
      {{none, none, 0x1A, none}, "Error de cortador"},
      {{none, none, 0x32, none}, "Error irrecuperable"},
      {{none, none, 0x52, none}, "Error recuperable"},
      {{none, none, none, 0x16}, "Papel por acabarse"},
      {{none, none, none, 0x1A}, "Papel por acabarse"},
      {{none, none, none, 0x32}, "Sin papel"},
      {{none, none, none, 0x52}, "Sin papel"},
      // Whole answers of real situations: the cause is named, not the offline state it causes.
      {{0x1A, 0x32, 0x12, 0x7E}, "Sin papel"},
      {{0x1A, 0x16, 0x12, 0x12}, "Tapa abierta"},
      {{0x12, 0x12, 0x12, 0x1E}, "Papel por acabarse"},
      {{0x1A, 0x52, 0x1A, 0x12}, "Error de cortador"},
      {{0x1A, 0x12, 0x12, 0x1E}, "Papel por acabarse, Fuera de línea"},
      // Several problems in their fixed order.
      {{0x1A, 0x7E, 0x7E, 0x7E},
       "Sin papel, Tapa abierta, Error de cortador, Error mecánico, Error irrecuperable, Error recuperable, "
       "Alimentando papel"},
      {{none, 0x16, none, 0x1E}, "Tapa abierta, Papel por acabarse"},
      // Bytes without the fixed bits are not answers, whatever else they have set.
      {{0x08, none, none, none}, nullptr},
      {{0x9A, 0x33, 0x37, 0xFF}, nullptr},
      {{0x00, 0x20, 0x0E, 0x7C}, nullptr},
      {{0x1A, 0xB2, none, 0x72}, "Sin papel"},
  };
  for (const auto& c : cases) {
    auto text = status_problem_text(answers_of(c.answers));
    SCOPED_TRACE(::testing::Message() << std::hex << c.answers[0] << ' ' << c.answers[1] << ' ' << c.answers[2] << ' '
                                      << c.answers[3]);
    if (c.text) {
      EXPECT_EQ(text, std::string(c.text));
    } else {
      EXPECT_EQ(text, std::nullopt);
    }
  }
}

TEST(EscposStatus, RequestsAreDleEotN) {
  for (int n = 1; n <= status_request_count; ++n) {
    EXPECT_EQ(status_request(n), (std::array<uint8_t, 3>{0x10, 0x04, static_cast<uint8_t>(n)}));
  }
}

}  // namespace
}  // namespace tekura
