#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include "platform/system.hpp"

namespace tekura::platform {
namespace {

const char* non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::filesystem::path temp_folder() {
  if (const char* tmp = non_empty_env("TMPDIR")) return tmp;
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  return folder.empty() ? std::filesystem::path("/tmp") : folder;
}

std::optional<std::filesystem::path> user_data_folder() {
  if (const char* xdg = non_empty_env("XDG_DATA_HOME")) return std::filesystem::path(xdg) / "tekura-printer";
  if (const char* home = non_empty_env("HOME")) return std::filesystem::path(home) / ".local" / "share" / "tekura-printer";
  return std::nullopt;
}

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
  return std::chrono::seconds(local.tm_gmtoff);
}

void set_thread_name(const char* name) {
  // The kernel keeps 15 characters and refuses longer names outright.
  std::string shortened(name);
  shortened.resize(std::min<size_t>(shortened.size(), 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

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

bool display_available() { return non_empty_env("DISPLAY") || non_empty_env("WAYLAND_DISPLAY"); }

}  // namespace tekura::platform
