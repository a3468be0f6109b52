// Another local user who can write the folder where our files go (a shared shop folder, a
// /tmp-like XDG_RUNTIME_DIR) must not get our files, nor choose where they are written, nor make
// two of our copies run at once. Each case is played by a real second user (uid 65534 through a
// forked child), so it needs root.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/files.hpp"
#include "config/config.hpp"
#include "core/print_journal.hpp"
#include "platform/durable_file.hpp"
#include "platform/instance_lock.hpp"
#include "support/memory_secret_store.hpp"
#include "support/other_user.hpp"
#include "support/temp_folder.hpp"

namespace tekura::platform {
namespace {

using tekura::testing::act_as_other_user;

struct stat stat_of(const std::filesystem::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st;
}

class SharedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tekura::testing::can_act_as_other_user()) GTEST_SKIP() << "acting as another user needs root";
    shared_ = tekura::testing::make_shared_folder(root_.path());
  }
  tekura::testing::TempFolder root_;
  std::filesystem::path shared_;
};

TEST_F(SharedFolder, AFileWrittenThroughATemporaryIsOursWithItsModeWhateverTheNeighbourMadeFirst) {
  auto target = shared_ / "panel-url";
  // Every name the temporary could have had when it was "<target>.tmp-<pid>-<n>": a file of theirs
  // that anyone may read, or a link to one.
  const std::string pid = std::to_string(::getpid());
  ASSERT_TRUE(act_as_other_user([&] {
    for (int n = 0; n < 64; ++n) {
      auto name = target.string() + ".tmp-" + pid + "-" + std::to_string(n);
      if (n % 2 == 0) {
        int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0666);
        if (fd < 0 || ::fchmod(fd, 0666) != 0) return false;
        ::close(fd);
      } else if (::symlink((shared_ / "theirs").c_str(), name.c_str()) != 0) {
        return false;
      }
    }
    return true;
  }));
  ASSERT_TRUE(write_file_atomically(target, "http://127.0.0.1:1/?token=secreto\n", 0600));
  auto st = stat_of(target);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(shared_ / "theirs")) << "written through their link";
  for (int n = 0; n < 64; n += 2)
    EXPECT_EQ(read_whole_file(target.string() + ".tmp-" + pid + "-" + std::to_string(n)), "");
}

TEST_F(SharedFolder, APrivateFolderAnotherUserMadeFirstOrALinkIsRefused) {
  auto theirs = shared_ / "tekura_journal_tickets";
  ASSERT_TRUE(act_as_other_user([&] { return ::mkdir(theirs.c_str(), 0777) == 0 && ::chmod(theirs.c_str(), 0777) == 0; }));
  auto refused = create_private_folder(theirs);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("es de otro usuario"), std::string::npos) << refused.error().message;
  EXPECT_EQ(stat_of(theirs).st_mode & 0777, 0777u) << "their folder is left as it was";

  auto ours = root_.path() / "nuestra";
  ASSERT_TRUE(create_private_folder(ours));
  auto link = shared_ / "tekura-printer";
  ASSERT_TRUE(act_as_other_user([&] { return ::symlink(ours.c_str(), link.c_str()) == 0; }));
  EXPECT_FALSE(create_private_folder(link));
}

TEST_F(SharedFolder, AnAppendFileIsNeverTheirsNorReachedThroughTheirLink) {
  auto theirs = shared_ / "0000000001.tks";
  auto link = shared_ / "tekura_journal.log";
  ASSERT_TRUE(act_as_other_user([&] {
    int fd = ::open(theirs.c_str(), O_CREAT | O_WRONLY, 0666);
    if (fd < 0 || ::fchmod(fd, 0666) != 0) return false;
    ::close(fd);
    return ::symlink((shared_ / "elsewhere").c_str(), link.c_str()) == 0;
  }));
  for (auto how : {AppendOpen::existing_or_new, AppendOpen::new_only}) {
    auto opened = open_append_file(theirs, 0600, how);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(open_append_file(link, 0600, how));
  }
  EXPECT_FALSE(std::filesystem::exists(shared_ / "elsewhere"));
  EXPECT_EQ(std::filesystem::file_size(theirs), 0u);

  // Ours, left readable by an older version: narrowed; and a new-only file already there is refused.
  auto own = shared_ / "own.log";
  std::ofstream(own) << "x";
  std::filesystem::permissions(own, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                        std::filesystem::perms::others_read);
  EXPECT_TRUE(open_append_file(own, 0600));
  EXPECT_EQ(stat_of(own).st_mode & 0777, 0600u);
  EXPECT_FALSE(open_append_file(own, 0600, AppendOpen::new_only));
}

TEST_F(SharedFolder, ALockThatIsTheirsOrALinkIsNotMistakenForOurRunningCopy) {
  // Their lock file, which they hold: before, this read as our own copy running (and the start
  // waited for its panel); a link let each copy lock a different file and both run.
  auto held = shared_ / "tekura_instance.lock";
  auto link = shared_ / "otra.lock";
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    bool ok = act_as_other_user([&] {
      int fd = ::open(held.c_str(), O_CREAT | O_RDWR, 0666);
      if (fd < 0 || ::fchmod(fd, 0666) != 0 || ::flock(fd, LOCK_EX) != 0) return false;
      if (::symlink((shared_ / "nowhere.lock").c_str(), link.c_str()) != 0) return false;
      char c = 1;
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      return true;
    });
    ::_exit(ok ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto theirs = take_instance_lock(held);
  EXPECT_EQ(theirs.outcome, LockOutcome::not_ours);
  EXPECT_NE(theirs.why.find("otro usuario"), std::string::npos) << theirs.why;
  auto linked = take_instance_lock(link);
  EXPECT_EQ(linked.outcome, LockOutcome::not_ours);
  EXPECT_NE(linked.why.find("enlace"), std::string::npos) << linked.why;
  EXPECT_FALSE(std::filesystem::exists(shared_ / "nowhere.lock"));
  (void)!::write(release[1], &c, 1);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(SharedFolder, KeptTicketsNeverGoToAFolderAnotherUserMadeFirstAndSettingsAreTheUsersAlone) {
  auto tickets = shared_ / "tekura_journal_tickets";
  ASSERT_TRUE(act_as_other_user([&] { return ::mkdir(tickets.c_str(), 0777) == 0 && ::chmod(tickets.c_str(), 0777) == 0; }));
  auto journal = PrintJournal::open(shared_ / "tekura_journal.log", JournalOptions{});
  ASSERT_TRUE(journal) << journal.error().full_text();
  KeptTicket ticket;
  ticket.key = "job-1";
  ticket.label = "#1";
  ticket.bytes = "Cliente: Ana, 600 000 000";
  auto kept = (*journal)->keep_ticket(ticket);
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().full_text().find("es de otro usuario"), std::string::npos) << kept.error().full_text();
  EXPECT_TRUE(std::filesystem::is_empty(tickets));
  // The journal itself goes on: the order still prints and is remembered.
  EXPECT_TRUE((*journal)->arrived("job-1", "#1", JobSource::stream));
  EXPECT_EQ(stat_of(shared_ / "tekura_journal.log").st_mode & 0777, 0600u);

  Storage storage{Paths::in_folder(shared_), std::make_shared<tekura::testing::MemorySecretStore>()};
  Config config;
  config.email = "dueña@tienda.test";
  ASSERT_TRUE(write_config(storage, config));
  EXPECT_EQ(stat_of(config_path(storage)).st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tekura::platform
