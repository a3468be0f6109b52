/*
 * Checks two questions put to the system: what kind of thing standard output is, and whether a
 * loopback port has a listener of our own. The first is asked with real descriptors swapped in for
 * standard output one at a time; the second follows a single socket through bound, listening and
 * closed.
 */
#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_folder.hpp"

namespace tekura::platform {
namespace {

// Standard output pointed at `fd` for the length of `look`; the test's own output is back before
// anything is checked.
OutputKind kind_with_stdout(int fd, const char* journal_stream = nullptr) {
  // Text still in stdio's buffer would otherwise be written later, into whatever descriptor has
  // taken the place of standard output.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  // A null journal_stream leaves the variable untouched; it is removed again after the call, so
  // one case's value does not reach the next.
  if (journal_stream) ::setenv("JOURNAL_STREAM", journal_stream, 1);
  OutputKind kind = standard_output_kind();
  ::unsetenv("JOURNAL_STREAM");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return kind;
}

// Device and inode in decimal, the form JOURNAL_STREAM uses: device 8 and inode 1234 give
// "8:1234".
std::string stream_name(int fd) {
  struct stat st{};
  ::fstat(fd, &st);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// systemd hands a service's output to the journal over a socket and names that socket in
// JOURNAL_STREAM; any other socket or pipe is read by the program that started this one.
TEST(StandardOutput, TheJournalAndFilesAreToldFromPipesAndSockets) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int other_sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, other_sockets), 0);
  tekura::testing::TempFolder folder;
  int file = ::open((folder.path() / "salida.log").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(file, 0);
  int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);

  // Named after sockets[0], so that one descriptor is a Pipe without the variable and the Journal
  // with it, while other_sockets[0], with another inode, stays a Pipe.
  std::string journal = stream_name(sockets[0]);
  struct Case {
    const char* name;
    int fd;
    const char* journal_stream;
    OutputKind kind;
  } cases[] = {
      {"pipe", pipe_fds[1], nullptr, OutputKind::Pipe},
      {"socket", sockets[0], nullptr, OutputKind::Pipe},
      {"the journal's socket", sockets[0], journal.c_str(), OutputKind::Journal},
      {"another socket while the journal is named", other_sockets[0], journal.c_str(), OutputKind::Pipe},
      {"unreadable JOURNAL_STREAM", sockets[0], "x:y", OutputKind::Pipe},
      {"file", file, nullptr, OutputKind::File},
      {"null device", null, nullptr, OutputKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_with_stdout(c.fd, c.journal_stream), c.kind) << c.name;
  for (int fd : {pipe_fds[0], pipe_fds[1], sockets[0], sockets[1], other_sockets[0], other_sockets[1], file, null})
    ::close(fd);
}

TEST(LoopbackListener, OnlyAListeningSocketOfThisUserCounts) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The bind above asked for port 0, which lets the kernel pick a free one; this call writes the
  // chosen port back into a, in network byte order.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  uint16_t port = ntohs(a.sin_port);
  EXPECT_EQ(loopback_listener_is_own(port), false) << "bound, not yet listening";
  ASSERT_EQ(::listen(listener, 1), 0);
  EXPECT_EQ(loopback_listener_is_own(port), true);
  ::close(listener);
  EXPECT_EQ(loopback_listener_is_own(port), false) << "closed";
}

}  // namespace
}  // namespace tekura::platform
