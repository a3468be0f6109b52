// The hold one copy keeps on its settings folder, on both systems: exclusive while it lives, free
// again the moment it goes, and an error (never a false "held") where the file cannot be made.
#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/files.hpp"
#include "support/temp_folder.hpp"

namespace tekura::platform {
namespace {

TEST(InstanceLock, OneHolderAtATimeAndFreeAgainOnceReleased) {
  testing::TempFolder folder;
  auto file = folder.path() / utf8_path("ajustes ñ.lock");
  auto first = take_instance_lock(file);
  ASSERT_EQ(first.outcome, LockOutcome::taken) << first.why;
  ASSERT_TRUE(first.lock);
  // A second open of the same file, as a second copy makes it, finds it held (also in this process).
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto second = take_instance_lock(file);
    EXPECT_EQ(second.outcome, LockOutcome::held_by_our_copy) << second.why;
    EXPECT_FALSE(second.lock);
  }
  first.lock.reset();
  auto again = take_instance_lock(file);
  EXPECT_EQ(again.outcome, LockOutcome::taken) << again.why;
  EXPECT_TRUE(again.lock);
}

TEST(InstanceLock, AFileThatCannotBeMadeIsAnErrorNotAHolder) {
  testing::TempFolder folder;
  std::ofstream(folder.path() / "archivo") << "x";
  for (const auto& file :
       {folder.path() / "falta" / "tekura_instance.lock", folder.path() / "archivo" / "tekura_instance.lock"}) {
    auto taken = take_instance_lock(file);
    EXPECT_EQ(taken.outcome, LockOutcome::cannot_open) << path_text(file);
    EXPECT_FALSE(taken.lock);
  }
}

}  // namespace
}  // namespace tekura::platform
