/*
 * Runs the file writer and the private folder maker against real temporary folders and judges them
 * by what is left on disk: contents, entry counts and permission bits. The write tests cover a
 * replace that works and one that has to fail, the second also comparing the process's open
 * descriptors before and after. The folder test makes, loosens and remakes one path, so its steps
 * depend on their order.
 */
#include "common/files.hpp"
#include "platform/durable_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_folder.hpp"

namespace tekura::platform {
namespace {

// The walk holds a descriptor of its own while it counts, so the number means something only when
// compared with another call's.
size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(DurableWrite, ReplacesTheFileWhole) {
  tekura::testing::TempFolder folder;
  auto target = folder.path() / "settings.json";
  std::ofstream(target) << "old";
  ASSERT_TRUE(write_file_atomically(target, "new content"));
  EXPECT_EQ(read_whole_file(target), "new content");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary left behind
}

TEST(DurableWrite, AFailedReplaceLeavesWhatWasThereAndLeaksNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "counts descriptors in /proc/self/fd";
#endif
  tekura::testing::TempFolder folder;
  // A folder with something in it where the file should go: the rename over it fails.
  auto target = folder.path() / "settings.json";
  std::filesystem::create_directory(target);
  std::ofstream(target / "kept") << "old";
  size_t before = open_descriptors();
  // Three failures in a row, so a descriptor lost on each try would show as before + 3.
  for (int i = 0; i < 3; ++i) {
    auto result = write_file_atomically(target, "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no se pudo reemplazar el archivo");
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(read_whole_file(target / "kept"), "old");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}

TEST(PrivateFolder, NewLevelsAreTheUsersOnlyAnOwnFolderIsNarrowedAndAFileInTheWayFails) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes; on Windows the folder gets an access list of the user's own";
#endif
  using std::filesystem::perms;
  tekura::testing::TempFolder folder;
  // The mask keeps only the nine rwx bits, so a set-group-ID or sticky bit on the folder cannot
  // upset the comparisons.
  auto mode = [](const std::filesystem::path& p) { return std::filesystem::status(p).permissions() & perms::all; };
  auto deep = folder.path() / "config" / "tekura-printer";
  ASSERT_TRUE(create_private_folder(deep));
  EXPECT_EQ(mode(deep), perms::owner_all);
  EXPECT_EQ(mode(folder.path() / "config"), perms::owner_all);
  // An existing parent is not ours to narrow; the folder itself is.
  std::filesystem::permissions(folder.path(), perms::owner_all | perms::group_read | perms::group_exec);
  // Mode 0705 on the folder must come back as 0700, while its 0750 ancestor stays 0750.
  std::filesystem::permissions(deep, perms::owner_all | perms::others_read | perms::others_exec);
  ASSERT_TRUE(create_private_folder(deep));
  EXPECT_EQ(mode(deep), perms::owner_all);
  EXPECT_EQ(mode(folder.path()), perms::owner_all | perms::group_read | perms::group_exec);

  std::ofstream(folder.path() / "file") << "x";
  EXPECT_FALSE(create_private_folder(folder.path() / "file"));
  // Here the file stands where a parent folder is needed, so the level below cannot be made.
  EXPECT_FALSE(create_private_folder(folder.path() / "file" / "below"));
}

}  // namespace
}  // namespace tekura::platform
