#include "common/files.hpp"
#include "platform/durable_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_folder.hpp"

namespace tekura::platform {
namespace {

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

TEST(DurableWrite, AFailedFlushKeepsTheOldFileAndLeaksNoDescriptor) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/null and /proc/self/fd; the Windows form flushes with FlushFileBuffers";
#endif
  tekura::testing::TempFolder folder;
  auto target = folder.path() / "settings.json";
  std::ofstream(target) << "old";
  // The temporary is "<target>.tmp-<pid>-<n>": make every name it may take a link to /dev/null,
  // where writing works and flushing to disk fails.
  std::string pid = std::filesystem::read_symlink("/proc/self").string();
  for (int n = 0; n < 4096; ++n) {
    auto temp = target;
    temp += ".tmp-" + pid + "-" + std::to_string(n);
    std::filesystem::create_symlink("/dev/null", temp);
  }
  size_t before = open_descriptors();
  for (int i = 0; i < 3; ++i) {
    auto result = write_file_atomically(target, "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no se pudo guardar el archivo temporal");
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(read_whole_file(target), "old");
}

TEST(PrivateFolder, NewLevelsAreTheUsersOnlyAnOwnFolderIsNarrowedAndAFileInTheWayFails) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes; on Windows the folder gets an access list of the user's own";
#endif
  using std::filesystem::perms;
  tekura::testing::TempFolder folder;
  auto mode = [](const std::filesystem::path& p) { return std::filesystem::status(p).permissions() & perms::all; };
  auto deep = folder.path() / "config" / "tekura-printer";
  ASSERT_TRUE(create_private_folder(deep));
  EXPECT_EQ(mode(deep), perms::owner_all);
  EXPECT_EQ(mode(folder.path() / "config"), perms::owner_all);
  // An existing parent is not ours to narrow; the folder itself is.
  std::filesystem::permissions(folder.path(), perms::owner_all | perms::group_read | perms::group_exec);
  std::filesystem::permissions(deep, perms::owner_all | perms::others_read | perms::others_exec);
  ASSERT_TRUE(create_private_folder(deep));
  EXPECT_EQ(mode(deep), perms::owner_all);
  EXPECT_EQ(mode(folder.path()), perms::owner_all | perms::group_read | perms::group_exec);

  std::ofstream(folder.path() / "file") << "x";
  EXPECT_FALSE(create_private_folder(folder.path() / "file"));
  EXPECT_FALSE(create_private_folder(folder.path() / "file" / "below"));
}

}  // namespace
}  // namespace tekura::platform
