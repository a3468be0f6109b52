// The settings folder's hold does not outlive the process through its children: the swap script
// and the browser the program starts must not keep the next copy from taking it.
#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace tekura::platform {
namespace {

using namespace std::chrono_literals;

TEST(InstanceLockLinux, AChildStartedWhileItIsHeldDoesNotKeepIt) {
  testing::TempFolder folder;
  auto file = folder.path() / "tekura_instance.lock";
  auto held = take_instance_lock(file);
  ASSERT_EQ(held.outcome, LockOutcome::taken) << held.why;
  auto child = testing::start_child("/bin/sleep", {"30"});
  held.lock.reset();
  auto taken = take_instance_lock(file);
  EXPECT_EQ(taken.outcome, LockOutcome::taken) << "the child inherited the hold";
  child.request(testing::StopRequest::Kill);
  child.wait(10s);
}

}  // namespace
}  // namespace tekura::platform
