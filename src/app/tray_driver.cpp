#include "app/tray_driver.hpp"

#include <spdlog/spdlog.h>

#include "common/files.hpp"
#include "common/json_strict.hpp"
#include "platform/system.hpp"

namespace tekura {
namespace {

using Clock = std::chrono::steady_clock;

template <typename Enum>
Enum named(const json& value, Enum fallback, std::initializer_list<Enum> all) {
  if (!value.is_string()) return fallback;
  for (Enum e : all)
    if (to_string(e) == value.get_ref<const std::string&>()) return e;
  return fallback;
}

PrinterHealth health_of(const json& fact) {
  using H = PrinterHealth;
  return named(fact.value("health", json()), H::ready,
               {H::ready, H::near_end, H::paper_end, H::cover_open, H::offline, H::paused, H::error, H::unreachable, H::set_aside});
}

// What the printer itself reports about its status: a printer told to ignore those answers skips them.
bool from_status(PrinterHealth h) {
  return h != PrinterHealth::ready && h != PrinterHealth::unreachable && h != PrinterHealth::set_aside;
}

platform::TrayMark mark_of(TrayLevel level) {
  switch (level) {
    case TrayLevel::ready: return platform::TrayMark::ready;
    case TrayLevel::attention: return platform::TrayMark::attention;
    case TrayLevel::problem: return platform::TrayMark::problem;
    case TrayLevel::stopped: return platform::TrayMark::stopped;
  }
  return platform::TrayMark::stopped;
}

// The settings as the file holds them, read only: read_config also writes the file back (and
// flushes it), which must not happen on every event of a busy evening.
Config settings_in_file(const Storage& storage) {
  auto text = read_whole_file(config_path(storage));
  auto value = text ? parse_json_strict(*text) : std::nullopt;
  auto config = value ? config_from_json(*value) : std::nullopt;
  return config ? std::move(*config) : Config{};
}

}  // namespace

TrayInput tray_input(const PanelView& view, const Config& config, bool running, int64_t now_ms) {
  TrayInput in;
  in.running = running;
  in.now_ms = now_ms;
  using S = ServiceState;
  in.service.state = named(view.service.value("state", json()), S::stopped,
                           {S::stopped, S::signing_in, S::live, S::reconnecting, S::refused, S::unreachable});
  in.service.since_ms = view.service.value("since_ms", int64_t{0});

  // One entry per printer device, named as the list names it, in list order.
  std::vector<std::string> targets;
  std::map<std::string, TrayPrinter> by_target;
  std::map<std::string, bool> ignoring;
  for (const auto& p : config.printers) {
    if (!p.is_enabled || p.printer_name.empty()) continue;
    auto [it, inserted] = by_target.try_emplace(p.printer_name);
    if (inserted) targets.push_back(p.printer_name);
    it->second.name += (it->second.name.empty() ? "" : " / ") + p.name;
    ignoring[p.printer_name] = ignoring[p.printer_name] || p.ignore_status;
  }
  for (const auto& target : targets) {
    TrayPrinter printer = by_target[target];
    if (view.printers.contains(target)) {
      const json& fact = view.printers[target];
      printer.health = health_of(fact);
      if (fact.contains("backup") && fact["backup"].is_string()) printer.backup = fact["backup"].get<std::string>();
      if (ignoring[target] && from_status(printer.health)) printer.health = PrinterHealth::ready;
    }
    in.printers.push_back(std::move(printer));
  }

  const int64_t since = view.stats.value("since_ms", int64_t{0});
  for (const auto& job : view.jobs) {
    if (job.value("at_ms", int64_t{0}) < since) continue;
    const std::string status = job.value("status", "");
    if (status == "failed") in.failed.push_back({job.value("id", ""), job.value("order", "")});
    if (status == "waiting") ++in.waiting_orders;
  }
  return in;
}

TrayDriver::TrayDriver(std::unique_ptr<platform::Tray> tray, std::shared_ptr<PanelLedger> ledger,
                       std::shared_ptr<SharedState> state, Storage storage)
    : tray_(std::move(tray)), ledger_(std::move(ledger)), state_(std::move(state)), storage_(std::move(storage)) {
  thread_ = std::thread([this] {
    platform::set_thread_name("tekura-tray");
    run();
  });
}

TrayDriver::~TrayDriver() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TrayDriver::changed() {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !pending_;
    pending_ = true;
  }
  // Only the first event of a burst wakes the thread; the rest are seen by the refresh it makes.
  if (first) wake_.notify_all();
}

// Sleeps until an event or the moment a down stream turns into a problem; an idle agent wakes this
// thread for nothing.
void TrayDriver::run() {
  std::optional<Clock::time_point> look_again;
  std::unique_lock lock(mutex_);
  while (!closing_) {
    if (!pending_) {
      if (look_again) {
        if (wake_.wait_until(lock, *look_again) == std::cv_status::timeout) pending_ = true;
      } else {
        wake_.wait(lock);
      }
      continue;
    }
    // At once: a burst's later events find it busy and are all seen by the next refresh, so an
    // event costs at most one wake-up and an idle agent none.
    pending_ = false;
    lock.unlock();
    look_again = refresh();
    lock.lock();
  }
}

std::optional<Clock::time_point> TrayDriver::refresh() {
  Config config = settings_in_file(storage_);
  const int64_t now = epoch_now_ms();
  TrayInput in = tray_input(ledger_->view(), config, state_->running.load(), now);
  TrayView view = tray_view(in);
  if (!shown_ || *shown_ != view || shown_running_ != in.running) {
    tray_->show(mark_of(view.level), view.tooltip, in.running);
    shown_ = view;
    shown_running_ = in.running;
  }
  for (const Notice& notice : notices_.notices_for(in))
    if (config.notifications) tray_->notify(notice.title, notice.body);
  // A stream down for a while becomes a problem with no event to say so.
  bool down = in.service.state == ServiceState::reconnecting || in.service.state == ServiceState::unreachable;
  int64_t left = in.service.since_ms + kStreamDownProblemMs - now;
  if (in.running && down && left > 0) return Clock::now() + std::chrono::milliseconds(left + 50);
  return std::nullopt;
}

}  // namespace tekura
