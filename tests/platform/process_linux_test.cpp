// A program started to outlive us (the update's swap script, the browser) carries none of our
// descriptors: an inherited panel socket would keep the old address open, with nobody answering.
#include "platform/process.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/files.hpp"
#include "support/temp_folder.hpp"

namespace tekura::platform {
namespace {

using namespace std::chrono_literals;

TEST(StartDetached, TheProgramInheritsNoDescriptorOfOurs) {
  tekura::testing::TempFolder folder;
  // A listening socket opened without close-on-exec, as libraries may still open them.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  struct stat st{};
  ASSERT_EQ(::fstat(listener, &st), 0);
  const std::string socket_name = "socket:[" + std::to_string(st.st_ino) + "]";

  auto seen = folder.path() / "fds.txt";
  auto done = folder.path() / "done";
  ASSERT_TRUE(start_detached("/bin/sh", {"-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '" + seen.string() +
                                                    "'; touch '" + done.string() + "'"}));
  for (int i = 0; i < 500 && !std::filesystem::exists(done); ++i) std::this_thread::sleep_for(10ms);
  ::close(listener);
  auto listing = read_whole_file(seen);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->find(socket_name), std::string::npos) << *listing;
  EXPECT_EQ(listing->find("socket:"), std::string::npos) << *listing;
}

}  // namespace
}  // namespace tekura::platform
