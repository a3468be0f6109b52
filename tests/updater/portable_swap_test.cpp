// The real swap on this system: the verified download replaces the executable through the real
// script, which starts it and keeps it once it reports ready, or puts the old program back and
// starts that one when it never does. In a folder whose name would run commands if it were not quoted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "support/fake_backend.hpp"
#include "updater/apply.hpp"
#include "updater/download.hpp"
#include "updater/leftovers.hpp"
#include "updater/update_outcome.hpp"
#include "updater_support.hpp"

namespace tekura {
namespace {

using testing::FakeBackend;
using testing::read_bytes;
using testing::write_bytes;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Alive and not a zombie waiting for a parent that is gone.
bool running(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("State:")) return line.find('Z') == std::string::npos;
  return false;
}

// The file system's immutable flag (chattr +i): not even root can rename the file while it is set.
bool set_immutable(const std::filesystem::path& file, bool on) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

class PortableSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.options.storage.paths = Paths::in_folder(odd, "Tekura_Printer.exe");
    box.options.storage.paths.temp_dir = box.folder.path() / "tmp";
    box.options.start_handover = nullptr;  // the real start: the script really runs
    std::filesystem::create_directories(box.options.storage.paths.temp_dir);
    write_bytes(exe(), kOldProgram);
    box.options.program_args = {"--headless", "--port", "4 5 'x'"};
    std::filesystem::permissions(exe(), std::filesystem::perms::owner_all);
    fake.put_file("/dl/tekura", program, "application/octet-stream");
    box.options.updater_state->remember_offer({url(), testing::sha256_of_text(program), "1.3.0"});
  }
  void TearDown() override {
    EXPECT_FALSE(std::filesystem::exists(box.folder.path() / "PWNED"));
    EXPECT_FALSE(std::filesystem::exists(odd / "PWNED"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "PWNED"));
  }
  std::filesystem::path exe() const { return odd / "Tekura_Printer.exe"; }
  std::string url() const { return fake.origin() + "/dl/tekura"; }
  std::filesystem::path ran() const { return odd / "Tekura_Printer.exe.ran"; }
  Result<json> download() {
    SharedState state;
    return download_and_apply_update(url(), state, box.options, [](const WindowEvent&) {});
  }
  bool no_update_folder() const {
    return std::filesystem::is_empty(box.options.storage.paths.temp_dir);
  }

  FakeBackend fake;
  testing::UpdaterSandbox box;
  std::filesystem::path odd = box.folder.path() / "it's $(touch PWNED) `touch PWNED` & x";
  std::string program = read_bytes(TEKURA_STAND_IN_PROGRAM);
  static constexpr const char* kOldProgram = "#!/bin/sh\necho viejo \"$@\" > \"$0.viejo\"\n";
};

TEST_F(PortableSwapTest, TheNewProgramTakesThePlaceOfTheOldAndIsKeptOnceReady) {
  auto done = download();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(box.exit_codes, std::vector<int>{0});
  EXPECT_TRUE(std::filesystem::exists(update_attempt_file(box.options.storage.paths)));

  // The script waits a second before it moves anything; give it a generous bound on a loaded machine.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(ran()); }, 30s)) << "the new program was not started";
  ASSERT_TRUE(wait_until([&] { return no_update_folder(); }, 30s)) << "the script did not finish";
  EXPECT_EQ(read_bytes(exe()), program);
  EXPECT_EQ(read_bytes(odd / "Tekura_Printer.exe.args"), "--headless\n--port\n4 5 'x'\n") << "started without its arguments";
  EXPECT_FALSE(std::filesystem::exists(update_attempt_file(box.options.storage.paths)));
  EXPECT_FALSE(std::filesystem::exists(update_rolled_back_file(box.options.storage.paths)));
  EXPECT_FALSE(std::filesystem::exists(old_executable_path(exe())));
  EXPECT_FALSE(std::filesystem::exists(odd / "Tekura_Printer.exe.viejo"));
}

TEST_F(PortableSwapTest, ANewProgramThatNeverGetsReadyIsEndedAndTheOldOneComesBack) {
  box.options.timings.ready_limit = 2s;
  write_bytes(odd / "Tekura_Printer.exe.hang", "");
  auto done = download();
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_TRUE(wait_until([&] { return !read_bytes(ran()).empty(); }, 30s)) << "the new program was not started";
  int pid = std::stoi(read_bytes(ran()));
  ASSERT_TRUE(wait_until([&] { return no_update_folder(); }, 30s)) << "the script did not finish";

  EXPECT_NE(read_bytes(exe()), program);
  EXPECT_EQ(read_bytes(exe()), kOldProgram);
  EXPECT_TRUE(wait_until([&] { return !read_bytes(odd / "Tekura_Printer.exe.viejo").empty(); }, 10s))
      << "the old program was not started again";
  EXPECT_EQ(read_bytes(odd / "Tekura_Printer.exe.viejo"), "viejo --headless --port 4 5 'x'\n");
  EXPECT_TRUE(wait_until([&] { return !running(pid); }, 5s)) << "the new program was left running";
  if (running(pid)) ::kill(pid, SIGKILL);

  // The old program, started again, learns which version failed, once, and never offers it again.
  const Paths& paths = box.options.storage.paths;
  EXPECT_FALSE(std::filesystem::exists(update_attempt_file(paths)));
  EXPECT_EQ(take_rolled_back_update(paths), "1.3.0");
  EXPECT_TRUE(is_rejected_version(paths, "v1.3"));
  EXPECT_FALSE(is_rejected_version(paths, "1.3.1"));
}

// A program file that cannot be moved aside (protected, or held by something): the swap gives up
// after its tries instead of looping for ever, the old program starts again as it was started, and
// it learns why. The version is not held against: the next try may well work.
TEST_F(PortableSwapTest, AProgramThatCannotBeMovedComesBackAsItWasAndSaysWhy) {
  if (!set_immutable(exe(), true)) GTEST_SKIP() << "no immutable files here (needs root on ext4)";
  struct Unprotect {
    std::filesystem::path file;
    ~Unprotect() { set_immutable(file, false); }
  } unprotect{exe()};
  box.options.timings.move_tries = 2;
  auto done = download();
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_TRUE(wait_until([&] { return no_update_folder(); }, 30s)) << "the script did not give up";
  EXPECT_TRUE(wait_until([&] { return !read_bytes(odd / "Tekura_Printer.exe.viejo").empty(); }, 10s))
      << "the old program was not started again";
  EXPECT_EQ(read_bytes(odd / "Tekura_Printer.exe.viejo"), "viejo --headless --port 4 5 'x'\n");
  EXPECT_EQ(read_bytes(exe()), kOldProgram);
  EXPECT_FALSE(std::filesystem::exists(odd / "Tekura_Printer.exe.ran"));

  const Paths& paths = box.options.storage.paths;
  EXPECT_FALSE(take_rolled_back_update(paths));
  EXPECT_EQ(take_not_moved_update(paths), "1.3.0");
  EXPECT_FALSE(take_not_moved_update(paths));  // told once
  EXPECT_FALSE(is_rejected_version(paths, "1.3.0"));
}

}  // namespace
}  // namespace tekura
