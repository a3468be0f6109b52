// Self-update of an installed Windows copy: the installer comes over WinHTTP, its digest is checked,
// and only then is it started, with no arguments (it waits for this copy to end, then installs).
#include <gtest/gtest.h>

#include <thread>

#include "common/files.hpp"
#include "core/state.hpp"
#include "support/scripted_http_server.hpp"
#include "updater/download.hpp"
#include "updater/updater_support.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;

TEST(WindowsUpdate, AnInstalledCopyStartsTheDownloadedInstallerOnlyWhenItsDigestMatches) {
  const std::string installer = testing::read_bytes(utf8_path("Z:" TEKURA_MARKER_PROGRAM));
  ASSERT_FALSE(installer.empty());
  testing::ScriptedHttpServer server;
  testing::UpdaterSandbox box;
  testing::write_bytes(box.folder.path() / "app" / "unins000.exe", "x");  // an installed copy
  const std::string url = server.origin() + "/dl/Tekura_Printer_Setup.exe";
  // The installer runs from a private folder made for this update in the temporary folder.
  auto started_installer = [&]() -> std::optional<std::filesystem::path> {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(box.options.storage.paths.temp_dir, ec))
      if (std::filesystem::exists(entry.path() / "TeKura_Update_Setup.exe")) return entry.path() / "TeKura_Update_Setup.exe";
    return std::nullopt;
  };
  SharedState state;
  auto no_events = [](const WindowEvent&) {};

  server.script("GET", "/dl/Tekura_Printer_Setup.exe", {{.body = installer}});
  box.options.start_handover = nullptr;  // the real start
  box.options.updater_state->remember_offer({url, std::string(64, '0'), "1.3.0"});
  EXPECT_FALSE(download_and_apply_update(url, state, box.options, no_events));
  EXPECT_FALSE(started_installer());
  EXPECT_TRUE(box.exit_codes.empty());

  server.script("GET", "/dl/Tekura_Printer_Setup.exe", {{.body = installer}});
  box.options.updater_state->remember_offer({url, testing::sha256_of_text(installer), "1.3.0"});
  auto done = download_and_apply_update(url, state, box.options, no_events);
  ASSERT_TRUE(done) << done.error().full_text();
  EXPECT_EQ(box.exit_codes, std::vector<int>{0});
  auto target = started_installer();
  ASSERT_TRUE(target);
  auto ran = *target;
  ran += ".ran";
  for (int i = 0; i < 200 && !std::filesystem::exists(ran); ++i) std::this_thread::sleep_for(50ms);
  std::string command_line = testing::read_bytes(ran);
  EXPECT_TRUE(command_line.ends_with("TeKura_Update_Setup.exe\"") || command_line.ends_with("TeKura_Update_Setup.exe"))
      << "the installer was not started, or started with arguments: " << command_line;
}

}  // namespace
}  // namespace tekura
