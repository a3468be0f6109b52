// The status decoder reads bytes a device on the network sends back. The input is taken as the
// answers to DLE EOT 1-4, with a leading mask byte saying which of the four are missing.
#include <algorithm>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "printing/escpos_status.hpp"

using namespace tekura;

namespace {

constexpr std::string_view known[] = {
    "Sin papel",         "Tapa abierta",       "Error de cortador",     "Error mecánico",
    "Error irrecuperable", "Error recuperable", "Error en la impresora", "Alimentando papel",
    "Papel por acabarse", "Fuera de línea",
};

bool is_known(std::string_view text) {
  for (auto k : known) {
    if (k == text) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t missing = data[0];
  StatusAnswers answers;
  StatusAnswers valid_only;
  for (size_t i = 0; i < answers.size() && i + 1 < size; ++i) {
    if (missing & (1u << i)) continue;
    answers[i] = data[i + 1];
    if (is_status_answer(data[i + 1])) valid_only[i] = data[i + 1];
  }
  auto text = status_problem_text(answers);
  fuzz::require(text == status_problem_text(valid_only), "bytes that are not answers change nothing");
  if (!text) return 0;
  // A list of known texts, each once, joined by ", ": nothing else may reach a user.
  std::vector<std::string_view> items;
  std::string_view rest = *text;
  for (;;) {
    auto comma = rest.find(", ");
    auto item = rest.substr(0, comma);
    fuzz::require(is_known(item), "every part is a known problem text");
    fuzz::require(std::find(items.begin(), items.end(), item) == items.end(), "no problem is named twice");
    items.push_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  const bool paper_out = text->find("Sin papel") != std::string::npos;
  fuzz::require(!(paper_out && text->find("Papel por acabarse") != std::string::npos), "an empty roll is not also near its end");
  return 0;
}
