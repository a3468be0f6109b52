// Winsock before windows.h (through wide_text.hpp), as the TCP table's header needs it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/wide_text.hpp"

#include <iphlpapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.hpp"
#include "platform/windows/file_owner.hpp"

namespace tekura::platform {
namespace {

std::optional<std::filesystem::path> non_empty_env_path(const wchar_t* name) {
  auto value = win::environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return win::path_from_utf8(*value);
}

// The per-user folder programs keep their machine-specific data in (not roamed between computers).
std::optional<std::filesystem::path> local_app_data() {
  if (auto local = non_empty_env_path(L"LOCALAPPDATA")) return local;
  if (auto profile = non_empty_env_path(L"USERPROFILE")) return *profile / L"AppData" / L"Local";
  return std::nullopt;
}

std::filesystem::path without_trailing_separator(std::wstring folder) {
  // "C:\" must keep its separator to stay a root.
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

int64_t filetime_ticks(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A full buffer means the path was cut: long paths need a larger one.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path temp_folder() {
  if (auto tmp = non_empty_env_path(L"TMPDIR")) return *tmp;
  wchar_t buffer[MAX_PATH + 1] = {};
  DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
  return without_trailing_separator(std::wstring(buffer, length));
}

std::optional<std::filesystem::path> user_data_folder() {
  auto local = local_app_data();
  if (!local) return std::nullopt;
  return *local / L"Tekura Printer";
}

// Windows has no per-session runtime folder; the user's own temporary folder is private to the
// user, and what is kept there (the panel's address) is withdrawn when the program ends.
Result<std::filesystem::path> session_folder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH)
    return fail("no se encontró la carpeta temporal del usuario", win::last_error_text());
  std::filesystem::path folder = without_trailing_separator(std::wstring(buffer, length));
  if (!folder.is_absolute()) return fail("la carpeta temporal no es una ruta absoluta: " + win::path_to_utf8(folder));
  return folder / L"tekura-printer";
}

std::string computer_name() {
  for (const wchar_t* name : {L"COMPUTERNAME", L"HOSTNAME"})
    if (auto v = win::environment_variable(name)) return *v;
  return {};
}

std::string user_name() {
  for (const wchar_t* name : {L"USERNAME", L"USER"})
    if (auto v = win::environment_variable(name)) return *v;
  return {};
}

unsigned long process_id() {
  return static_cast<unsigned long>(::GetCurrentProcessId());
}

std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point moment) {
  // FILETIME counts 100 ns ticks from 1601-01-01; the system clock counts from 1970-01-01.
  constexpr int64_t kEpochDifference = 116444736000000000LL;
  auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
  int64_t ticks = since_epoch * 10000000LL + kEpochDifference;
  FILETIME utc_ft{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!::FileTimeToSystemTime(&utc_ft, &utc)) return std::chrono::seconds(0);
  // The zone's rules of that moment's own year, so a past or future moment gets its own offset,
  // not today's. (The dynamic-zone call that does this in one step is missing from wine.)
  TIME_ZONE_INFORMATION zone{};
  if (!::GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone) ||
      !::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local))
    return std::chrono::seconds(0);
  FILETIME local_ft{};
  if (!::SystemTimeToFileTime(&local, &local_ft)) return std::chrono::seconds(0);
  return std::chrono::seconds((filetime_ticks(local_ft) - ticks) / 10000000LL);
}

void set_thread_name(const char* name) {
  // SetThreadDescription arrived in Windows 10 1607; looked up so that older systems still start.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<SetDescription>(
                        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")))
                  : nullptr;
  }();
  if (set_description) set_description(::GetCurrentThread(), win::widen(name).c_str());
}

// A service or a scheduled task without a logged-on desktop runs in a window station nobody sees.
void set_environment_variable(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(win::widen(name).c_str(), value.empty() ? nullptr : win::widen(value).c_str());
}

std::optional<std::string> environment_variable(const std::string& name) {
  // Read as UTF-16: the ANSI form would turn an accented path into another one.
  std::wstring wide_name = win::widen(name);
  DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  if (got == 0 || got >= size) return std::nullopt;
  value.resize(got);
  return win::narrow(value);
}

void attach_parent_console() {
  auto usable = [](DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
  };
  if (usable(STD_OUTPUT_HANDLE) && usable(STD_ERROR_HANDLE)) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from the Start menu: no terminal
  if (!usable(STD_OUTPUT_HANDLE)) std::freopen("CONOUT$", "w", stdout);
  if (!usable(STD_ERROR_HANDLE)) std::freopen("CONOUT$", "w", stderr);
}

OutputKind standard_output_kind() {
  HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return OutputKind::Other;
  switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return OutputKind::Terminal;
    case FILE_TYPE_PIPE:
      return OutputKind::Pipe;
    case FILE_TYPE_DISK:
      return OutputKind::File;
    default:
      return OutputKind::Other;
  }
}

// Windows runs no user service that could leave a stale address behind for another user's program;
// the address file itself lies in the user's own temporary folder.
namespace {

// Whether process `pid` runs as this user: nothing when that cannot be told. A process we may not
// even look at is another user's.
std::optional<bool> process_is_users(DWORD pid) {
  win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED ? std::optional(false) : std::nullopt;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) {
    return ::GetLastError() == ERROR_ACCESS_DENIED ? std::optional(false) : std::nullopt;
  }
  win::Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
  auto ours = win::user_sid_text();
  PSID user = nullptr;
  if (!ours || !::ConvertStringSidToSidW(ours->c_str(), &user)) return std::nullopt;
  bool same = ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, user) != FALSE;
  ::LocalFree(user);
  return same;
}

}  // namespace

std::optional<bool> loopback_listener_is_own(uint16_t port) {
  // The system's TCP table names the process that owns each listening socket.
  ULONG size = 0;
  if (::GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != ERROR_INSUFFICIENT_BUFFER)
    return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (::GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR)
    return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    if (::ntohs(static_cast<u_short>(row.dwLocalPort)) != port || ::ntohl(row.dwLocalAddr) != INADDR_LOOPBACK) continue;
    if (row.dwOwningPid == 0) return std::nullopt;  // a table that does not name owners
    return process_is_users(row.dwOwningPid);
  }
  return false;
}

bool display_available() {
  HWINSTA station = ::GetProcessWindowStation();
  if (!station) return false;
  USEROBJECTFLAGS flags{};
  if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace tekura::platform
