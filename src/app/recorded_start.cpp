#include "app/recorded_start.hpp"

#include <cstdio>

#include "common/files.hpp"
#include "platform/durable_file.hpp"
#include "platform/process.hpp"

namespace tekura {

std::optional<int> run_recorded_start(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != recorded_start_option) return std::nullopt;
  if (args.size() < 3) {
    std::fprintf(stderr, "uso: %s <archivo del id> <programa> [argumentos...]\n", recorded_start_option);
    return 2;
  }
  const auto id_file = utf8_path(args[1]);
  auto started = platform::start_detached(utf8_path(args[2]), std::vector<std::string>(args.begin() + 3, args.end()));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().full_text().c_str());
    return 1;
  }
  // With its line end: wine's "set /p" drops the last character of a line that has none.
  if (auto written = platform::write_file_atomically(id_file, std::to_string(*started) + "\r\n", 0600); !written) {
    std::fprintf(stderr, "%s\n", written.error().full_text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace tekura
