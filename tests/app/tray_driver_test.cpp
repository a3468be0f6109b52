// The icon and the notifications follow what the pages are told, through a stand-in tray.
#include "app/tray_driver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "common/files.hpp"
#include "config/config.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;

// Stands in for the desktop tray by recording each call instead of drawing anything. The mutex
// guards both lists, since the tests read them while the driver may be calling from another
// thread.
class RecordingTray : public platform::Tray {
 public:
  struct Shown {
    platform::TrayMark mark;
    std::string tooltip;
    bool running;
  };
  void show(platform::TrayMark mark, const std::string& tooltip, bool running) override {
    std::lock_guard lock(mutex);
    shown.push_back({mark, tooltip, running});
  }
  // Only the title is kept, so the tests compare notices by title and ignore the body text.
  void notify(const std::string& title, const std::string&) override {
    std::lock_guard lock(mutex);
    notified.push_back(title);
  }
  std::mutex mutex;
  std::vector<Shown> shown;
  std::vector<std::string> notified;
};

class TrayDriverTest : public ::testing::Test {
 protected:
  // Settings and the running flag are in place before the driver is built. The two mappings are
  // what the tooltip later counts as "2 impresoras listas". EXPECT is used because ASSERT returns
  // from the function, which a constructor does not allow.
  TrayDriverTest() {
    Config config = read_config(storage);
    config.printers = {PrinterMapping{"k1", "Cocina", "cocina", "127.0.0.1:19101"}, PrinterMapping{"c1", "Caja", "caja", "127.0.0.1:19102"}};
    EXPECT_TRUE(write_config(storage, config));
    state->running = true;
    auto tray = std::make_unique<RecordingTray>();
    // Taken before the move: afterwards the driver owns the tray, and this plain pointer is valid
    // only as long as the driver keeps it.
    recorder = tray.get();
    driver = std::make_unique<TrayDriver>(std::move(tray), ledger, state, storage);
  }
  // The event goes into the ledger first, so that it is already there when the driver is told to
  // look.
  void tell(const UiEvent& event) {
    ledger->record(to_window_event(event), nullptr);
    driver->changed();
  }
  // Waits until the icon's last tooltip is `tooltip`.
  bool shows(const std::string& tooltip) {
    // 300 tries 10 ms apart give about 3 seconds. Only the newest entry is compared, so a tooltip
    // replaced between two polls goes unseen.
    for (int i = 0; i < 300; ++i) {
      {
        // The inner block frees the lock before the sleep; held through it, the lock would keep
        // the tray from recording the awaited tooltip.
        std::lock_guard lock(recorder->mutex);
        if (!recorder->shown.empty() && recorder->shown.back().tooltip == tooltip) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Returns a copy made under the lock, so callers can compare it while more notices arrive.
  std::vector<std::string> notified() {
    std::lock_guard lock(recorder->mutex);
    return recorder->notified;
  }

  testing::TempFolder folder;
  // Built from the folder's path, so it must stay declared after `folder`.
  Storage storage{Paths::in_folder(folder.path()), std::make_shared<testing::MemorySecretStore>()};
  std::shared_ptr<PanelLedger> ledger = std::make_shared<PanelLedger>();
  std::shared_ptr<SharedState> state = std::make_shared<SharedState>();
  RecordingTray* recorder = nullptr;
  // Declared last and so destroyed first, while the ledger, state and storage it was given still
  // exist.
  std::unique_ptr<TrayDriver> driver;
};

TEST_F(TrayDriverTest, PaperOutIsAProblemUntilThePaperIsBackAndEachIsToldOnce) {
  // Read after the fixture's own write, so only a later write can change it.
  const auto written = std::filesystem::last_write_time(config_path(storage));
  tell(ServiceFact{ServiceState::live, 1, Cause::unknown, ""});
  ASSERT_TRUE(shows("Tekura Printer: imprimiendo, 2 impresoras listas"));
  tell(PrinterFact{"127.0.0.1:19101", "Cocina", PrinterHealth::paper_end, "Sin papel", Cause::unknown, ""});
  ASSERT_TRUE(shows("Tekura Printer: Cocina sin papel"));
  {
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->shown.back().mark, platform::TrayMark::problem);
    EXPECT_TRUE(recorder->shown.back().running);
  }
  // The same fact again (another page asked): no second notice.
  tell(PrinterFact{"127.0.0.1:19101", "Cocina", PrinterHealth::paper_end, "Sin papel", Cause::unknown, ""});
  tell(JobFact{"k1", "#510", false, JobOutcome::waiting, "Cocina", 5, "Sin papel", Cause::unknown});
  // The tooltip already reads "Cocina sin papel", so there is no change to wait for; the pause
  // gives a wrong second notice time to show up before the paper returns.
  std::this_thread::sleep_for(100ms);
  tell(PrinterFact{"127.0.0.1:19101", "Cocina", PrinterHealth::ready, "", Cause::unknown, ""});
  tell(JobFact{"k1", "#510", false, JobOutcome::printed, "Cocina", 6, "", Cause::unknown});
  ASSERT_TRUE(shows("Tekura Printer: imprimiendo, 2 impresoras listas"));
  // The notice may come later than the tooltip, so this waits up to about a second for the second
  // title.
  for (int i = 0; i < 100 && notified().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(notified(), (std::vector<std::string>{"Cocina sin papel", "Tekura Printer: todo en orden"}));
  // Following the events only reads the settings: no write (and no disk flush) per event.
  EXPECT_EQ(std::filesystem::last_write_time(config_path(storage)), written);
}

TEST_F(TrayDriverTest, NotificationsSwitchedOffInTheSettingsStaySilent) {
  // The fixture has already built the driver, so the switch must reach it through the stored
  // settings.
  Config config = read_config(storage);
  config.notifications = false;
  ASSERT_TRUE(write_config(storage, config));
  tell(ServiceFact{ServiceState::live, 1, Cause::unknown, ""});
  tell(JobFact{"k2", "#301", false, JobOutcome::failed, "Cocina", 5, "Cocina no responde", Cause::refused});
  // Waiting for the failed order to be counted shows the driver has taken it in; without this, an
  // empty list could just mean it had not looked yet.
  ASSERT_TRUE(shows("Tekura Printer: 1 pedido sin imprimir"));
  EXPECT_TRUE(notified().empty());
  // The settings file keeps the switch only while it is off.
  EXPECT_NE(read_whole_file(config_path(storage))->find("\"notifications\": false"), std::string::npos);
}

}  // namespace
}  // namespace tekura
