// A real portable swap: the downloaded program replaces the executable through the real script,
// which starts it, in a folder whose name would run commands if it were not quoted.
#include <gtest/gtest.h>

#include <thread>

#include "updater/leftovers.hpp"
#include "support/fake_backend.hpp"
#include "updater/apply.hpp"
#include "updater/digest.hpp"
#include "updater/download.hpp"
#include "updater_support.hpp"

namespace tekura {
namespace {

using testing::FakeBackend;
using testing::read_bytes;
using testing::write_bytes;
using namespace std::chrono_literals;

TEST(PortableSwap, TheNewProgramTakesThePlaceOfTheOldAndIsStarted) {
  FakeBackend fake;
  testing::UpdaterSandbox box;
  auto odd = box.folder.path() / "it's $(touch PWNED) `touch PWNED` & x";
  box.options.storage.paths = Paths::in_folder(odd, "Tekura_Printer.exe");
  box.options.storage.paths.temp_dir = box.folder.path() / "tmp";
  const auto exe = *box.options.storage.paths.executable;
  write_bytes(exe, "#!/bin/sh\necho viejo\n");
  auto marker = box.folder.path() / "started";
  std::string program = "#!/bin/sh\necho nuevo > \"$(dirname \"$0\")/../started\"\n";
  fake.put_file("/dl/Tekura_Printer.exe", program, "application/octet-stream");
  std::string url = fake.origin() + "/dl/Tekura_Printer.exe";
  box.options.updater_state->remember_offer(url, testing::sha256_of_text(program));

  SharedState state;
  auto done = download_and_apply_update(url, state, box.options, [](const WindowEvent&) {});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(box.exit_codes, std::vector<int>{0});

  // The script waits a second before it moves anything; give it a generous bound on a loaded machine.
  for (int i = 0; i < 300 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(std::filesystem::exists(marker)) << "the new program was not started";
  EXPECT_EQ(read_bytes(marker), "nuevo\n");
  EXPECT_EQ(read_bytes(exe), program);
  for (int i = 0; i < 100 && std::filesystem::exists(swap_script_path(box.options.storage.paths.temp_dir)); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(swap_script_path(box.options.storage.paths.temp_dir)));
  EXPECT_FALSE(std::filesystem::exists(new_executable_path(exe)));
  EXPECT_FALSE(std::filesystem::exists(old_executable_path(exe)));
  EXPECT_FALSE(std::filesystem::exists(box.folder.path() / "PWNED"));
  EXPECT_FALSE(std::filesystem::exists(odd / "PWNED"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "PWNED"));

  // Whatever a swap leaves behind is removed at the next start, under the same names.
  write_bytes(old_executable_path(exe), "old");
  write_bytes(new_executable_path(exe), "new");
  remove_update_leftovers(box.options.storage.paths);
  EXPECT_FALSE(std::filesystem::exists(old_executable_path(exe)));
  EXPECT_FALSE(std::filesystem::exists(new_executable_path(exe)));
}

}  // namespace
}  // namespace tekura
