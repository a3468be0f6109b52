// Processes through CreateProcessW. Command lines are quoted for the C runtime's parser (what
// CommandLineToArgvW undoes); batch files go through cmd, whose own parser needs its own quoting.
#include "platform/windows/wide_text.hpp"

#include <algorithm>
#include <cwctype>
#include <thread>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/windows/stop_event_name.hpp"

namespace tekura::platform {
namespace {

// One argument as the C runtime reads it back: quotes only when needed, backslashes doubled only
// where they precede a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool is_batch_file(const std::filesystem::path& program) {
  std::wstring ext = program.extension().native();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return ext == L".bat" || ext == L".cmd";
}

std::filesystem::path system_cmd() {
  wchar_t folder[MAX_PATH] = {};
  UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"C:\\Windows\\System32\\cmd.exe";
  return std::filesystem::path(std::wstring(folder, length)) / L"cmd.exe";
}

struct Launch {
  std::wstring application;
  std::wstring command_line;
};

// A batch file runs under the system's own cmd (never one found in the current folder), with /s so
// that cmd strips exactly the outer pair of quotes and reads the rest as written; /d skips the
// user's AutoRun commands. Arguments carry no quotes of their own (cmd has no escape for them).
Result<Launch> launch_for(const std::filesystem::path& program, const std::vector<std::string>& args) {
  Launch launch;
  if (is_batch_file(program)) {
    launch.application = system_cmd().native();
    std::wstring inner = L"\"" + program.native() + L"\"";
    for (const auto& arg : args) {
      if (arg.find('"') != std::string::npos) return fail("argumento con comillas para cmd: " + arg);
      inner += L" \"" + win::widen(arg) + L"\"";
    }
    launch.command_line = L"\"" + launch.application + L"\" /d /s /c \"" + inner + L"\"";
    return launch;
  }
  launch.application = program.native();
  // The program's own name is read without escapes: quotes alone delimit it.
  launch.command_line = L"\"" + program.native() + L"\"";
  for (const auto& arg : args) {
    launch.command_line += L' ';
    append_quoted(launch.command_line, win::widen(arg));
  }
  return launch;
}

std::string start_failure(const std::filesystem::path& program) {
  return fmt::format("no se pudo iniciar {}", win::path_to_utf8(program));
}

// Names compare without case on Windows ("Path" and "PATH" are one variable).
bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The environment block: ours with `changes` applied, sorted as CreateProcessW expects, each entry
// ended by a null and the block by another.
std::wstring environment_block(const std::map<std::string, std::string>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* current = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = current; *p; p += std::wcslen(p) + 1) {
      std::wstring entry(p);
      // Entries such as "=C:=C:\work" (a drive's current folder) have their name after the first '='.
      size_t equals = entry.find(L'=', 1);
      std::wstring name = entry.substr(0, equals);
      bool replaced = std::any_of(changes.begin(), changes.end(),
                                  [&](const auto& change) { return same_name(name, win::widen(change.first)); });
      if (!replaced) entries.push_back(std::move(entry));
    }
    ::FreeEnvironmentStringsW(current);
  }
  for (const auto& [name, value] : changes)
    if (!value.empty()) entries.push_back(win::widen(name) + L"=" + win::widen(value));
  // By name alone: comparing whole entries would put "A0=" before "A=" ('0' sorts below '=').
  auto name_of = [](const std::wstring& entry) { return std::wstring_view(entry).substr(0, entry.find(L'=', 1)); };
  std::sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    auto x = name_of(a), y = name_of(b);
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Only the handles listed are inherited, so a child never holds a socket or file of ours open.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritList() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

win::Handle open_null(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  return win::Handle(
      ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
}

// An inheritable copy of one of our standard handles; the null device when we have none.
win::Handle inheritable_copy(DWORD which) {
  HANDLE ours = ::GetStdHandle(which), copy = nullptr;
  if (ours && ours != INVALID_HANDLE_VALUE &&
      ::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return win::Handle(copy);
  return open_null(GENERIC_WRITE);
}

// Posts WM_CLOSE to every top-level window of `pid` (the stop window among them); false when it has none.
bool close_windows_of(DWORD pid) {
  struct Search {
    DWORD pid;
    bool found = false;
  } search{pid};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == s->pid) {
          ::PostMessageW(window, WM_CLOSE, 0, 0);
          s->found = true;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

// A hidden console of its own (batch commands such as timeout need one; nobody sees its output),
// its own process group (our Ctrl+C does not reach it), out of our job where the job allows, so
// that neither our exit nor our console's closing ends it.
Result<int64_t> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto launch = launch_for(program, args);
  if (!launch) return std::unexpected(launch.error());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  for (DWORD extra : {DWORD{CREATE_BREAKAWAY_FROM_JOB}, DWORD{0}}) {
    std::wstring line = launch->command_line;  // CreateProcessW may write into it
    if (::CreateProcessW(launch->application.c_str(), line.data(), nullptr, nullptr, FALSE, flags | extra, nullptr,
                         nullptr, &startup, &info)) {
      ::CloseHandle(info.hThread);
      ::CloseHandle(info.hProcess);
      return static_cast<int64_t>(info.dwProcessId);
    }
    // A job that forbids breaking away refuses the flag; the start is tried again without it.
    if (::GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  return fail(start_failure(program), win::last_error_text());
}

struct ChildProcess::Impl {
  win::Handle process;
  DWORD pid = 0;
  win::Handle output;
  std::string buffer;
  std::optional<int> exit_status;

  ~Impl() {
    if (process && !exit_status) {
      ::TerminateProcess(process.get(), 128 + 9);
      ::WaitForSingleObject(process.get(), INFINITE);
    }
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess> ChildProcess::start(const std::filesystem::path& program, Options options) {
  auto launch = launch_for(program, options.args);
  if (!launch) return std::unexpected(launch.error());
  std::wstring environment = environment_block(options.env);
  auto impl = std::make_unique<Impl>();

  // Standard handles are always given explicitly: a child only shares ours through inheritable
  // copies, and only the handles listed are inherited.
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  win::Handle child_in = open_null(GENERIC_READ);
  win::Handle child_out, child_err;
  if (options.read_output) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0))
      return fail("no se pudo crear la tubería", win::last_error_text());
    impl->output.reset(read_end);
    child_out.reset(write_end);
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  } else {
    child_out = inheritable_copy(STD_OUTPUT_HANDLE);
  }
  child_err = inheritable_copy(STD_ERROR_HANDLE);
  if (!child_in || !child_out || !child_err)
    return fail("no se pudo preparar la salida del proceso", win::last_error_text());
  InheritList inherit({child_in.get(), child_out.get(), child_err.get()});
  if (!inherit.get()) return fail("no se pudo preparar la salida del proceso", win::last_error_text());
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in.get();
  startup.StartupInfo.hStdOutput = child_out.get();
  startup.StartupInfo.hStdError = child_err.get();
  startup.lpAttributeList = inherit.get();

  // Its own process group, so that Ctrl+Break can be aimed at it alone.
  DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  std::wstring line = launch->command_line;
  if (!::CreateProcessW(launch->application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                        nullptr, &startup.StartupInfo, &info))
    return fail(start_failure(program), win::last_error_text());
  ::CloseHandle(info.hThread);
  impl->process.reset(info.hProcess);
  impl->pid = info.dwProcessId;
  // Our copy of the write end must go, or the pipe never reports the child's end.
  child_out.reset();
  return ChildProcess(std::move(impl));
}

// Anonymous pipes have no timed read: how much is there is looked at, and the wait is in short naps.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto pos = impl_->buffer.find('\n'); pos != std::string::npos) {
      std::string line = impl_->buffer.substr(0, pos);
      impl_->buffer.erase(0, pos + 1);
      // Windows programs end lines with CR LF; callers see the same line as on Linux.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (!impl_->output) return std::nullopt;
    DWORD available = 0;
    if (!::PeekNamedPipe(impl_->output.get(), nullptr, 0, nullptr, &available, nullptr)) {
      impl_->output.reset();  // the child's end closed: no more output
      continue;
    }
    if (available == 0) {
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    char chunk[512];
    DWORD got = 0;
    if (!::ReadFile(impl_->output.get(), chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) || got == 0) {
      impl_->output.reset();
      continue;
    }
    impl_->buffer.append(chunk, got);
  }
}

// Both clean requests go first to the stop event a program of ours opens under its process id, then
// to the child's windows (as taskkill without /F does), then as Ctrl+Break, which reaches it only
// when it shares our console. Kill ends it at once with the status a killed process has on Linux.
void ChildProcess::request(StopRequest request) {
  if (impl_->exit_status || !impl_->process) return;
  if (request == StopRequest::Kill) {
    ::TerminateProcess(impl_->process.get(), 128 + 9);
    return;
  }
  win::Handle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, win::stop_event_name(impl_->pid).c_str()));
  if (event && ::SetEvent(event.get())) return;
  if (!close_windows_of(impl_->pid)) ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, impl_->pid);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (impl_->exit_status || !impl_->process) return impl_->exit_status;
  DWORD ms = static_cast<DWORD>(std::clamp<int64_t>(timeout.count(), 0, INFINITE - 1));
  if (::WaitForSingleObject(impl_->process.get(), ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl_->process.get(), &code)) return std::nullopt;
  impl_->exit_status = static_cast<int>(code);
  return impl_->exit_status;
}

int ChildProcess::id() const {
  return static_cast<int>(impl_->pid);
}

}  // namespace tekura::platform
