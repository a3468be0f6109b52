#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tekura {

void install_logging() {
  auto logger = spdlog::stdout_logger_mt("tekura");
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::info);
  spdlog::flush_on(spdlog::level::info);
  spdlog::cfg::load_env_levels();  // SPDLOG_LEVEL; an unreadable value keeps "info"
}

std::filesystem::path old_executable_path(const std::filesystem::path& executable) {
  return std::filesystem::path(executable).replace_extension("exe.old");
}

std::filesystem::path new_executable_path(const std::filesystem::path& executable) {
  return std::filesystem::path(executable).replace_extension("exe.new");
}

void remove_update_leftovers(const Paths& paths) {
  if (!paths.executable) return;
  std::error_code ec;
  std::filesystem::remove(old_executable_path(*paths.executable), ec);
  std::filesystem::remove(new_executable_path(*paths.executable), ec);
}

void fatal_startup_error(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace tekura
