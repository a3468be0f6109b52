// The notification-area icon and the desktop notifications, kept in step with what the pages are
// told: after each window event (or burst of them) the icon shows the agent's state (core/tray_view.hpp) and the
// notices that change calls for go out, unless the settings turned them off.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "config/config.hpp"
#include "config/storage.hpp"
#include "core/panel_view.hpp"
#include "core/state.hpp"
#include "core/tray_view.hpp"
#include "platform/tray.hpp"

namespace tekura {

// What the icon shows, from the pages' view, the settings (printer names, which are enabled) and
// whether the agent runs.
TrayInput tray_input(const PanelView& view, const Config& config, bool running, int64_t now_ms);

class TrayDriver {
 public:
  TrayDriver(std::unique_ptr<platform::Tray> tray, std::shared_ptr<PanelLedger> ledger, std::shared_ptr<SharedState> state,
             Storage storage);
  ~TrayDriver();
  TrayDriver(const TrayDriver&) = delete;
  TrayDriver& operator=(const TrayDriver&) = delete;

  // A window event went out.
  void changed();

 private:
  void run();
  // The icon and the notices for the state now; the time to look again without any event (the
  // stream down a minute), if any.
  std::optional<std::chrono::steady_clock::time_point> refresh();

  std::unique_ptr<platform::Tray> tray_;
  std::shared_ptr<PanelLedger> ledger_;
  std::shared_ptr<SharedState> state_;
  Storage storage_;
  NoticeMemory notices_;
  std::optional<TrayView> shown_;
  bool shown_running_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = true;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace tekura
