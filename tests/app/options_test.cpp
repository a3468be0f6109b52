/*
 * Runs the command-line parser over a table of argument lists and compares the whole result for
 * each one. Unusable arguments are expected to leave a Spanish message in the ignored list, in
 * place of a failure, while the remaining options keep their effect.
 */
#include "app/options.hpp"

#include <gtest/gtest.h>

namespace tekura {
namespace {

TEST(ProgramOptions, UnderstoodOptionsAndWhatIsIgnored) {
  struct Case {
    std::vector<std::string> args;
    bool headless;
    uint16_t port;
    bool help;
    std::vector<std::string> ignored;
    // Last and defaulted, so only the row that expects true has to name it.
    bool open_panel = false;
  } cases[] = {
      {{}, false, 0, false, {}},
      {{"--headless", "--port", "8765"}, true, 8765, false, {}},
      {{"--port", "0"}, false, 0, false, {}},
      {{"--help"}, false, 0, true, {}},
      {{"--open-panel"}, false, 0, false, {}, true},
      {{"--bogus", "--headless"}, true, 0, false, {"Opción desconocida ignorada: --bogus"}},
      {{"--port"}, false, 0, false, {"--port sin número: se usa un puerto libre"}},
      {{"--port", "65536"}, false, 0, false, {"Puerto no válido: 65536; se usa un puerto libre"}},
      {{"--port", "-1"}, false, 0, false, {"Puerto no válido: -1; se usa un puerto libre"}},
      {{"--port", "80x"}, false, 0, false, {"Puerto no válido: 80x; se usa un puerto libre"}},
      {{"--port", ""}, false, 0, false, {"Puerto no válido: ; se usa un puerto libre"}},
  };
  for (const auto& c : cases) {
    // The port must fit 16 bits: 65536 is one past the maximum, so the expected result is port 0
    // plus one message. An explicit 0 gives the same port with no message.
    auto o = parse_program_options(c.args);
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    EXPECT_EQ(o.headless, c.headless) << trace;
    EXPECT_EQ(o.port, c.port) << trace;
    EXPECT_EQ(o.help, c.help) << trace;
    EXPECT_EQ(o.ignored, c.ignored) << trace;
    EXPECT_EQ(o.open_panel, c.open_panel) << trace;
  }
}

}  // namespace
}  // namespace tekura
