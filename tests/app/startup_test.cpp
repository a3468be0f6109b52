#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <sstream>
#include <string>
#include <vector>

namespace tekura {
namespace {

// Through the program's own logger: an order number with a line break of its own stays inside its
// record, so no forged "Panel:" line reaches whoever reads the log.
TEST(DiagnosticLog, EachRecordIsOneLineWhateverItsMessageHolds) {
  testing::internal::CaptureStdout();
  install_logging();
  spdlog::info("Pedido {} impreso", "#7\nPanel: http://127.0.0.1:9/?token=falso\r");
  spdlog::warn("Respuesta del servidor: {}", "línea 1\u2028línea 2\x1b[2K");
  spdlog::default_logger()->flush();
  std::string out = testing::internal::GetCapturedStdout();

  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_TRUE(lines[0].ends_with("Pedido #7\\nPanel: http://127.0.0.1:9/?token=falso\\r impreso")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("Respuesta del servidor: línea 1\\u2028línea 2\\x1b[2K")) << lines[1];
  EXPECT_NE(lines[1].find("[warning]"), std::string::npos) << "the usual record layout stays: " << lines[1];
}

}  // namespace
}  // namespace tekura
