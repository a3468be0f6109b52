#include "app/startup.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/print_journal.hpp"

namespace tekura {

void install_logging() {
  auto logger = spdlog::stdout_logger_mt("tekura");
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::info);
  spdlog::flush_on(spdlog::level::info);
  spdlog::cfg::load_env_levels();  // SPDLOG_LEVEL; an unreadable value keeps "info"
}

void open_print_journal(SharedState& state, const Channels& channels, const std::filesystem::path& path) {
  std::vector<std::string> damage;
  auto journal = PrintJournal::open(path, {}, &damage);
  for (const auto& line : damage) spdlog::warn("{}", line);
  if (!journal) {
    std::string text = fmt::format("Diario de impresión desactivado: {}. Se sigue solo con la memoria de pedidos.",
                                   journal.error().full_text());
    spdlog::error("{}", text);
    send_log(channels, LogLevel::Error, std::move(text));
    return;
  }
  state.journal = std::move(*journal);
}

}  // namespace tekura
