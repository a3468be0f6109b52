#include "app/startup.hpp"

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

}  // namespace tekura
