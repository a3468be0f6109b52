// An ESC/POS printer's real-time status: the DLE EOT requests and what their one-byte answers mean.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tekura {

// DLE EOT n asks for one status byte: n = 1 printer, 2 offline cause, 3 error cause, 4 roll paper.
inline constexpr int status_request_count = 4;
std::array<uint8_t, 3> status_request(int n);

// In the answer to DLE EOT 1: the printer is offline (paper end, an open cover, feeding or an error
// took it there; DLE EOT 2 and 3 say which).
inline constexpr uint8_t status_offline_bit = 0x08;

// The answers to DLE EOT 1..4 in that order; empty where the printer gave none.
using StatusAnswers = std::array<std::optional<uint8_t>, status_request_count>;

// Every answer has bit 7 and bit 0 clear and bits 4 and 1 set; anything else the printer sends
// (automatic status blocks, stray bytes) is not an answer.
bool is_status_answer(uint8_t byte);

// The problems the answers show, as short Spanish texts in a fixed order joined by ", "; nothing
// when they show none. Bytes that are not answers count as missing.
std::optional<std::string> status_problem_text(const StatusAnswers& answers);

}  // namespace tekura
