/*
 * Reads the arguments in one pass from left to right and never fails: what it can't use becomes a
 * line in ignored, and the defaults stand. When an option is repeated, the last valid value wins.
 */
#include "app/options.hpp"

#include <charconv>

namespace tekura {

ProgramOptions parse_program_options(const std::vector<std::string>& args) {
  ProgramOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--open-panel") {
      options.open_panel = true;
    } else if (arg == "--no-tray") {
      options.no_tray = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--port") {
      if (i + 1 >= args.size()) {
        options.ignored.push_back("--port sin número: se usa un puerto libre");
        continue;
      }
      // The value is consumed even when it is bad, so "--port abc" leaves one line, not a second
      // one for abc.
      const std::string& value = args[++i];
      unsigned port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // The whole text must be a number: "80x" stops early, "-1" isn't read as unsigned, and 65536
      // parses but wouldn't fit in uint16_t.
      if (ec != std::errc() || end != value.data() + value.size() || value.empty() || port > 65535) {
        options.ignored.push_back("Puerto no válido: " + value + "; se usa un puerto libre");
        continue;
      }
      options.port = static_cast<uint16_t>(port);
    } else {
      options.ignored.push_back("Opción desconocida ignorada: " + arg);
    }
  }
  return options;
}

}  // namespace tekura
