// Leaves "<its own path>.ran" holding its command line (UTF-8) and ends. The tests' stand-in for
// programs the agent starts: a newly downloaded copy of itself (the update swap) and Microsoft Edge
// (the panel window). Started by a swap (TEKURA_UPDATE_READY_FILE set) it first leaves its process
// id beside the ready file, then reports ready as the real program does, or, with "<its own
// path>.hang" beside it, never does and waits to be ended. Started otherwise with that file beside
// it, it stays running until ended, as an Edge window that nobody closes. With "<its own
// path>.hang-early" beside it, a swap's start hangs before it does anything at all (as a program
// stuck on a missing library's dialog). Run as "--start-recorded <id file> <program> [args]" it is
// the old program launching the new one: it starts that, leaves its id in the file and ends.
#include <windows.h>
#include <shellapi.h>

namespace {

bool write_file(const wchar_t* path, const char* bytes, DWORD size) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, bytes, size, &written, nullptr);
  CloseHandle(file);
  return true;
}

// The launcher of a swap: starts argv[3] with the arguments after it and leaves its id in argv[2].
int start_recorded(int argc, wchar_t** argv) {
  static wchar_t line[32768];
  line[0] = 0;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) lstrcatW(line, L" ");
    lstrcatW(line, L"\"");  // the program's own path first, as its argv[0]
    lstrcatW(line, argv[i]);
    lstrcatW(line, L"\"");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(argv[3], line, nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info))
    return 1;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  char pid[16];
  int digits = wsprintfA(pid, "%lu\r\n", info.dwProcessId);
  return write_file(argv[2], pid, static_cast<DWORD>(digits)) ? 0 : 1;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv && argc >= 4 && lstrcmpW(argv[1], L"--start-recorded") == 0) return start_recorded(argc, argv);
  wchar_t own[32768];
  DWORD length = GetModuleFileNameW(nullptr, own, 32768 - 8);
  if (length == 0) return 1;
  wchar_t hang[32768];
  lstrcpyW(hang, own);
  lstrcatW(hang, L".hang");
  wchar_t hang_early[32768];
  lstrcpyW(hang_early, hang);
  lstrcatW(hang_early, L"-early");
  if (GetEnvironmentVariableW(L"TEKURA_UPDATE_READY_FILE", nullptr, 0) > 0 &&
      GetFileAttributesW(hang_early) != INVALID_FILE_ATTRIBUTES)
    Sleep(INFINITE);
  lstrcatW(own, L".ran");
  const wchar_t* line = GetCommandLineW();
  int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return 1;
  char* text = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(bytes)));
  if (!text) return 1;
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text, bytes, nullptr, nullptr);
  if (!write_file(own, text, static_cast<DWORD>(bytes - 1))) return 1;

  wchar_t ready[32768];
  DWORD ready_length = GetEnvironmentVariableW(L"TEKURA_UPDATE_READY_FILE", ready, 32768 - 8);
  if (ready_length == 0 || ready_length >= 32768 - 8) {
    if (GetFileAttributesW(hang) != INVALID_FILE_ATTRIBUTES) Sleep(INFINITE);
    return 0;
  }
  wchar_t pid_file[32768];
  lstrcpyW(pid_file, ready);
  lstrcatW(pid_file, L".pid");
  char pid[16];
  int digits = wsprintfA(pid, "%lu\r\n", GetCurrentProcessId());
  write_file(pid_file, pid, static_cast<DWORD>(digits));
  if (GetFileAttributesW(hang) != INVALID_FILE_ATTRIBUTES) {
    Sleep(INFINITE);
  }
  write_file(ready, "ready", 5);
  return 0;
}
