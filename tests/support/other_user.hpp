// Runs a piece of a test as another local user (uid/gid 65534, "nobody"): a forked child that drops
// to that user before `act` runs, as a neighbour on a shared machine would act. Only root can switch
// users, so callers skip where `can_act_as_other_user()` says no.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace tekura::testing {

constexpr uid_t kOtherUser = 65534;

inline bool can_act_as_other_user() { return ::geteuid() == 0; }

// `act` returns whether it did what it meant to; so does this, once the child has ended.
inline bool act_as_other_user(const std::function<bool()>& act) {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
      ::_exit(2);
    ::_exit(act() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder every user may write, with the sticky bit, as a shop's shared folder or /tmp: inside
// `private_root`, which is opened to be passed through.
inline std::filesystem::path make_shared_folder(const std::filesystem::path& private_root) {
  using std::filesystem::perms;
  std::filesystem::permissions(private_root, perms::owner_all | perms::group_exec | perms::others_exec);
  auto shared = private_root / "compartida";
  std::filesystem::create_directory(shared);
  std::filesystem::permissions(shared, perms::all | perms::sticky_bit);
  return shared;
}

}  // namespace tekura::testing
