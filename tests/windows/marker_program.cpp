// Leaves "<its own path>.ran" holding its command line (UTF-8) and ends. The tests' stand-in for
// programs the agent starts: a newly downloaded copy of itself (the update swap) and Microsoft Edge
// (the panel window).
#include <windows.h>

int main() {
  wchar_t own[32768];
  DWORD length = GetModuleFileNameW(nullptr, own, 32768 - 8);
  if (length == 0) return 1;
  lstrcatW(own, L".ran");
  const wchar_t* line = GetCommandLineW();
  int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return 1;
  char* text = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(bytes)));
  if (!text) return 1;
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text, bytes, nullptr, nullptr);
  HANDLE file = CreateFileW(own, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(bytes - 1), &written, nullptr);
  CloseHandle(file);
  return 0;
}
