#include "app/panel_url_file.hpp"

#include <gtest/gtest.h>

namespace tekura {
namespace {

using platform::OutputKind;

// The token is the key to the whole agent: only a reader that is there now gets it on standard
// output; a journal or a file keeps the line where others may read it later.
TEST(PanelLine, TheTokenGoesOnlyWhereNobodyElseReadsIt) {
  const std::string url = "http://127.0.0.1:4321/?token=" + std::string(64, 'a');
  const std::filesystem::path file = std::filesystem::path("run") / "tekura-printer" / "panel-url";
  const std::string without = "Panel: http://127.0.0.1:4321/ (el token de acceso no se muestra aquí";
  struct Case {
    OutputKind output;
    bool file_written;
    std::string line;
  } cases[] = {
      {OutputKind::Terminal, true, "Panel: " + url},
      {OutputKind::Pipe, true, without + ": la dirección completa está en " + file.string() + ")"},
      {OutputKind::Pipe, false, without + "; inicie el programa desde una terminal para verlo)"},
      {OutputKind::Journal, true, without + ": la dirección completa está en " + file.string() + ")"},
      {OutputKind::File, true, without + ": la dirección completa está en " + file.string() + ")"},
      {OutputKind::Other, true, without + ": la dirección completa está en " + file.string() + ")"},
      {OutputKind::Journal, false, without + "; inicie el programa desde una terminal para verlo)"},
  };
  for (const auto& c : cases) {
    auto line = panel_line(url, c.output, c.file_written ? std::optional(file) : std::nullopt);
    EXPECT_EQ(line, c.line) << static_cast<int>(c.output) << " " << c.file_written;
  }
}

}  // namespace
}  // namespace tekura
