// The panel in Microsoft Edge's app window (the engine the panel is made for, with no browser
// frame around it). The program ends when that window's process ends, as when a window of its own
// is closed. Without Edge the default browser opens the panel and the program keeps serving it.
#include "platform/windows/wide_text.hpp"

#include <shellapi.h>

#include <spdlog/spdlog.h>

#include "platform/system.hpp"
#include "platform/window.hpp"

namespace tekura::platform {
namespace {

// Where Edge is installed, from the App Paths key Windows itself uses to find programs by name:
// the user's own entry first, then the machine's.
std::optional<std::wstring> edge_path() {
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    DWORD size = 0;
    if (::RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
      continue;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) continue;
    value.resize(::wcsnlen(value.c_str(), value.size()));
    if (!value.empty() && ::GetFileAttributesW(value.c_str()) != INVALID_FILE_ATTRIBUTES) return value;
  }
  return std::nullopt;
}

// A profile of the panel's own: Edge then starts a browser process for this window alone (rather
// than handing the window to an Edge the user already has open), so the process ends with it.
std::filesystem::path edge_profile_folder() {
  auto data = user_data_folder().value_or(temp_folder() / L"Tekura Printer");
  return data / L"panel-window";
}

// Quoted whole, for the C runtime's parser; none of these ends in a backslash or holds a quote.
std::wstring in_quotes(const std::wstring& arg) {
  return L"\"" + arg + L"\"";
}

int open_in_default_browser(const std::string& url, const char* why) {
  spdlog::warn("Microsoft Edge no está disponible ({}); el panel se abre en el navegador predeterminado", why);
  std::wstring wide = win::widen(url);
  auto result =
      reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values above 32 mean success.
  if (result <= 32) spdlog::warn("No se pudo abrir el navegador: ábralo en {}", url);
  return -2;
}

}  // namespace

int run_window(const std::string& url) {
  auto edge = edge_path();
  if (!edge) return open_in_default_browser(url, "no está instalado");
  auto profile = edge_profile_folder();
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  std::wstring line = in_quotes(*edge) + L" " + in_quotes(L"--app=" + win::widen(url)) + L" " +
                      in_quotes(L"--user-data-dir=" + profile.native()) +
                      L" --window-size=1100,720 --no-first-run --no-default-browser-check";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(edge->c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                        nullptr, &startup, &info)) {
    std::string why = win::last_error_text();
    return open_in_default_browser(url, why.c_str());
  }
  ::CloseHandle(info.hThread);
  win::Handle process(info.hProcess);
  ::WaitForSingleObject(process.get(), INFINITE);
  return 0;
}

}  // namespace tekura::platform
