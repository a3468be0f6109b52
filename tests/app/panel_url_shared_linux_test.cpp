// The panel address file in a folder other users can write (a shared XDG_RUNTIME_DIR): only ours is
// followed. Played by a real second user (uid 65534 through a forked child), so it needs root.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/panel_url_file.hpp"
#include "platform/durable_file.hpp"
#include "support/other_user.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
namespace {

// A panel address file someone else wrote is not ours to follow, even naming a port we listen on.
TEST(SharedFolderPanelUrl, APanelAddressFileAnotherUserWroteIsNotFollowed) {
  if (!tekura::testing::can_act_as_other_user()) GTEST_SKIP() << "acting as another user needs root";
  tekura::testing::TempFolder root;
  auto shared_ = tekura::testing::make_shared_folder(root.path());
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/?token=" + std::string(64, 'a');
  auto theirs = shared_ / "panel-url";
  ASSERT_TRUE(tekura::testing::act_as_other_user([&] {
    std::ofstream(theirs) << url << "\n";
    return std::filesystem::exists(theirs);
  }));
  EXPECT_FALSE(panel_url_in_file(theirs));
  std::filesystem::remove(theirs);
  ASSERT_TRUE(platform::write_file_atomically(theirs, url + "\n"));
  EXPECT_EQ(panel_url_in_file(theirs), url) << "our own file, same address";
  ::close(listener);
}

}  // namespace
}  // namespace tekura
