#include "app/startup.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "common/text.hpp"
#include "core/print_journal.hpp"

namespace tekura {
namespace {

// Messages carry texts from outside (order numbers, backend error bodies, manifest fields); escaped
// here, once for every record, none of them can end its record early and forge the next one.
class OneLineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string escaped = escape_for_log_line(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    inner_.format(copy, dest);
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<OneLineFormatter>(); }

 private:
  spdlog::pattern_formatter inner_;
};

}  // namespace

void install_logging() {
  auto logger = spdlog::stdout_logger_mt("tekura");
  logger->set_formatter(std::make_unique<OneLineFormatter>());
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
    std::string text = journal_off_text(journal.error());
    spdlog::error("{}", text);
    send_log(channels, LogLevel::Error, std::move(text));
    return;
  }
  state.journal = std::move(*journal);
}

}  // namespace tekura
