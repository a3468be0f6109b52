/*
 * Answers the program's questions about its Linux host: folders, names, environment, time offset,
 * what standard output leads to and who owns a loopback listener. The answers are read from
 * environment variables, /proc and system calls at each request, with nothing cached. What cannot
 * be found comes back as an empty optional, an empty string, a failed Result or a fallback,
 * depending on the function.
 */
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/system.hpp"

namespace tekura::platform {
namespace {

// An empty variable counts as unset, so an empty XDG_DATA_HOME falls through to HOME.
const char* non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  // The kernel keeps this link to the running binary. The error_code overload reports a missing
  // /proc without throwing.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::filesystem::path temp_folder() {
  if (const char* tmp = non_empty_env("TMPDIR")) return tmp;
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  // On an error the library returns an empty path, which /tmp replaces.
  return folder.empty() ? std::filesystem::path("/tmp") : folder;
}

std::optional<std::filesystem::path> user_data_folder() {
  if (const char* xdg = non_empty_env("XDG_DATA_HOME")) return std::filesystem::path(xdg) / "tekura-printer";
  if (const char* home = non_empty_env("HOME")) return std::filesystem::path(home) / ".local" / "share" / "tekura-printer";
  return std::nullopt;
}

// There is no fallback here, unlike in user_data_folder(), and a relative path is refused because
// it would change with the working directory. The folder is only named, not created.
Result<std::filesystem::path> session_folder() {
  const char* runtime = non_empty_env("XDG_RUNTIME_DIR");
  if (!runtime) return fail("XDG_RUNTIME_DIR no está definido");
  std::filesystem::path folder(runtime);
  if (!folder.is_absolute()) return fail(std::string("XDG_RUNTIME_DIR no es una ruta absoluta: ") + runtime);
  return folder / "tekura-printer";
}

std::string computer_name() {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"})
    if (const char* v = std::getenv(name)) return v;
  return {};
}

std::string user_name() {
  for (const char* name : {"USERNAME", "USER"})
    if (const char* v = std::getenv(name)) return v;
  return {};
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point moment) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return std::chrono::seconds(0);
  // Seconds east of UTC with daylight saving counted in, as it applied at moment: five hours west
  // gives -18000.
  return std::chrono::seconds(local.tm_gmtoff);
}

void set_thread_name(const char* name) {
  // The kernel keeps 15 characters and refuses longer names outright.
  std::string shortened(name);
  // The count is in bytes: "tekura-tray-bus" has exactly 15 and stays whole.
  shortened.resize(std::min<size_t>(shortened.size(), 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

// An empty value removes the variable, in line with environment_variable(), which reads an empty
// one as absent.
void set_environment_variable(const std::string& name, const std::string& value) {
  if (value.empty()) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

void attach_parent_console() {}

OutputKind standard_output_kind() {
  struct stat st{};
  if (::fstat(STDOUT_FILENO, &st) != 0) return OutputKind::Other;
  if (::isatty(STDOUT_FILENO)) return OutputKind::Terminal;
  // systemd names the journal's stream as "device:inode" so a program can tell it from any socket.
  if (const char* stream = non_empty_env("JOURNAL_STREAM")) {
    std::string_view text(stream);
    auto colon = text.find(':');
    unsigned long long dev = 0, ino = 0;
    if (colon != std::string_view::npos) {
      auto d = std::from_chars(text.data(), text.data() + colon, dev);
      auto i = std::from_chars(text.data() + colon + 1, text.data() + text.size(), ino);
      // The variable alone proves nothing, since a child whose output was redirected inherits it.
      // Both numbers have to match the descriptor's own device and inode.
      if (d.ec == std::errc() && i.ec == std::errc() && dev == st.st_dev && ino == st.st_ino) return OutputKind::Journal;
    }
  }
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return OutputKind::Pipe;
  if (S_ISREG(st.st_mode)) return OutputKind::File;
  return OutputKind::Other;
}

// nullopt means that the table could not be read; false covers both another user's listener and
// none at all. Only IPv4 listeners bound to the loopback address itself count, not those bound to
// every address.
std::optional<bool> loopback_listener_is_own(uint16_t port) {
  // Each line: "sl local_address rem_address st tx_queue:rx_queue tr:when retrnsmt uid ...", the
  // address as the kernel holds it (network byte order read as a host number), state 0A = LISTEN.
  std::ifstream table("/proc/net/tcp");
  if (!table) return std::nullopt;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    auto colon = local.find(':');
    if (colon == std::string::npos || state != "0A") continue;
    uint32_t address = 0;
    unsigned listening_port = 0;
    auto a = std::from_chars(local.data(), local.data() + colon, address, 16);
    auto p = std::from_chars(local.data() + colon + 1, local.data() + local.size(), listening_port, 16);
    if (a.ec != std::errc() || p.ec != std::errc()) continue;
    if (ntohl(address) == INADDR_LOOPBACK && listening_port == port) return uid == ::getuid();
  }
  return false;
}

bool display_available() { return non_empty_env("DISPLAY") || non_empty_env("WAYLAND_DISPLAY"); }

}  // namespace tekura::platform
