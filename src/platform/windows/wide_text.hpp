// UTF-8 (the program's text everywhere) to and from UTF-16 (every W call of the Windows API).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tekura::platform::win {

// Invalid UTF-8 becomes U+FFFD rather than an error: a name the system then does not know fails
// with the system's own message, which tells the user more than a conversion error would.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates (possible in Windows names) become U+FFFD.
std::string narrow(std::wstring_view utf16);

// A path from UTF-8 text. std::filesystem::path(std::string) would read the bytes in the C
// locale under mingw's library, not as UTF-8, and mangle every accented name.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// An environment variable's value as UTF-8; nothing when it is unset. getenv would give it in the
// ANSI code page, where a user or computer name with accents does not survive.
std::optional<std::string> environment_variable(const wchar_t* name);

// The system's text for an error code (GetLastError, WSAGetLastError), without its closing period and
// line end, so it reads like the Linux build's strerror texts after a colon.
std::string error_text(DWORD code);
inline std::string last_error_text() {
  return error_text(::GetLastError());
}

// Owns a kernel handle; both null and INVALID_HANDLE_VALUE mean none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace tekura::platform::win
