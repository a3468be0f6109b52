/*
 * Converts text between UTF-8 and Windows' UTF-16, and uses that for paths, environment variables
 * and system error messages. Both conversions ask the API for the length first and then fill a
 * string of that size; a failed measurement gives an empty string.
 */
#include "platform/windows/wide_text.hpp"

#include <algorithm>
#include <climits>

namespace tekura::platform::win {

std::wstring widen(std::string_view utf8) {
  // The API treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // The API counts in int; nothing this program hands to Windows comes near that.
  int length = static_cast<int>(std::min<size_t>(utf8.size(), INT_MAX));
  int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), needed);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int length = static_cast<int>(std::min<size_t>(utf16.size(), INT_MAX));
  int needed = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  // Widened first because a path built from a narrow string would be read in the system's code
  // page, not as UTF-8.
  return std::filesystem::path(widen(utf8));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return narrow(path.native());
}

std::optional<std::string> environment_variable(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // 0 means either a missing variable or an empty one; only the error code, cleared before the
      // call, tells them apart.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small a buffer reports the size needed, counting the terminator.
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    // A value of 100 characters first reports 101; the second pass then returns 100, which is
    // below 101, and ends. Looping also covers a value that grows between calls.
    value.resize(length);
  }
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
  // FormatMessageW allocated the buffer, so it is freed here, after the copy into `text`.
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  // Also reached when the system has no message: 123456 would then read "error 123456".
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

}  // namespace tekura::platform::win
