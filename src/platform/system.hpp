// What the program learns about its process and its user from the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace tekura::platform {

// The running executable's full path; nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();
// The folder for temporary files (TMPDIR, else the system's default).
std::filesystem::path temp_folder();
// The per-user folder for the program's own data; nothing when there is no home folder.
std::optional<std::filesystem::path> user_data_folder();

// The user's private folder for files that live as long as the session (addresses of running
// services), the program's own subfolder in it; an error saying why there is none.
Result<std::filesystem::path> session_folder();

// Where standard output goes, as far as who reads it is concerned: someone there now (a terminal, the
// program that started this one reading a pipe or socket), or a store that keeps it for later and
// that others may read (the systemd journal, a file), or anything else (the null device).
enum class OutputKind { Terminal, Pipe, Journal, File, Other };
OutputKind standard_output_kind();

// Whether the socket listening on 127.0.0.1:`port` belongs to this user: nothing when the system
// does not tell (then the caller decides on what else it knows), false when nobody listens there.
std::optional<bool> loopback_listener_is_own(uint16_t port);

// As the agent identifier takes them: the computer's and the user's names from the environment
// ("COMPUTERNAME", else "HOSTNAME"; "USERNAME", else "USER"), empty when unset.
std::string computer_name();
std::string user_name();
unsigned long process_id();

// The UTC offset in force locally at `moment`.
std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point moment);

// Names the calling thread for debuggers and process lists (truncated where the system limits it).
void set_thread_name(const char* name);

// Sets a variable of this process's environment, which programs it starts then inherit; an empty
// value removes it.
void set_environment_variable(const std::string& name, const std::string& value);
// A variable of this process's environment as UTF-8 text; nothing when it is unset or empty.
std::optional<std::string> environment_variable(const std::string& name);

// Gives a program started from a terminal that terminal's output, where the system starts window
// programs without one (Windows); output already redirected to a file or pipe is kept.
void attach_parent_console();

// True when a display is there to open a window on.
bool display_available();

}  // namespace tekura::platform
