// The panel in Microsoft Edge's app window (the engine the panel is made for, with no browser
// frame around it). The Edge a copy starts belongs to that copy: it runs in a job object that ends
// it when the copy ends (also on a crash), and the copy ends when that Edge ends, as when a window of
// its own is closed. An Edge that gives back at once handed the window to a browser process already
// running on the same profile; the copy then keeps serving the panel rather than stop printing.
// Without Edge the default browser opens the panel and the program keeps serving it.
#include "platform/windows/wide_text.hpp"

#include <shellapi.h>

#include <chrono>
#include <thread>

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
// than handing the window to an Edge the user already has open). A second start on the same
// settings uses it too, so its window joins the running copy's browser.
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

// A job that ends every process in it when its last handle closes: the one this thread holds, or
// the system's when the process ends. Null when the system offers none; Edge then runs unbound.
win::Handle window_job() {
  win::Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    spdlog::warn("La ventana del panel no queda ligada al programa: {}", win::last_error_text());
    return win::Handle();
  }
  return job;
}

// Edge may start its browser again as a new process and end the first one; such a process is in
// the job too, so the window is gone only once the job is empty.
void wait_until_job_is_empty(HANDLE job) {
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace

int run_window(const std::string& url, const WindowOptions& options) {
  auto edge = edge_path();
  if (!edge) return open_in_default_browser(url, "no está instalado");
  auto profile = edge_profile_folder();
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  std::wstring line = in_quotes(*edge) + L" " + in_quotes(L"--app=" + win::widen(url)) + L" " +
                      in_quotes(L"--user-data-dir=" + profile.native()) +
                      L" --window-size=1100,720 --no-first-run --no-default-browser-check";
  win::Handle job = window_job();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so nothing it starts can escape it.
  if (!::CreateProcessW(edge->c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &info)) {
    std::string why = win::last_error_text();
    return open_in_default_browser(url, why.c_str());
  }
  win::Handle thread(info.hThread);
  win::Handle process(info.hProcess);
  if (job && !::AssignProcessToJobObject(job.get(), process.get())) {
    spdlog::warn("La ventana del panel no queda ligada al programa: {}", win::last_error_text());
    job = win::Handle();
  }
  auto started = std::chrono::steady_clock::now();
  ::ResumeThread(thread.get());
  ::WaitForSingleObject(process.get(), INFINITE);
  if (job) wait_until_job_is_empty(job.get());
  auto lasted = std::chrono::steady_clock::now() - started;
  if (options.use == WindowUse::OwnProgram && lasted < options.handed_away_within) {
    spdlog::info("Microsoft Edge pasó la ventana del panel a otro proceso suyo; el agente sigue en marcha y sirve el panel");
    return -2;
  }
  return 0;
}

}  // namespace tekura::platform
