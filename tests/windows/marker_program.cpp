// Leaves "<its own path>.ran" holding its command line (UTF-8) and ends. The tests' stand-in for
// programs the agent starts: a newly downloaded copy of itself (the update swap) and Microsoft Edge
// (the panel window). Started by a swap (TEKURA_UPDATE_READY_FILE set) it first leaves its process
// id beside the ready file, then reports ready as the real program does, or, with "<its own
// path>.hang" beside it, never does and waits to be ended. Started otherwise with that file beside
// it, it stays running until ended, as an Edge window that nobody closes.
#include <windows.h>

namespace {

bool write_file(const wchar_t* path, const char* bytes, DWORD size) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, bytes, size, &written, nullptr);
  CloseHandle(file);
  return true;
}

}  // namespace

int main() {
  wchar_t own[32768];
  DWORD length = GetModuleFileNameW(nullptr, own, 32768 - 8);
  if (length == 0) return 1;
  wchar_t hang[32768];
  lstrcpyW(hang, own);
  lstrcatW(hang, L".hang");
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
