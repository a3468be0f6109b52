// What a swap leaves for the programs that come after it: the attempt in progress (read by the new
// program), the note of an attempt that was rolled back (read by the old one when the swap script
// restarts it) and the versions that never became ready, which are not offered again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/paths.hpp"

namespace tekura {

struct UpdateAttempt {
  std::string version;         // the version being put in place
  bool agent_running = false;  // the new program starts the agent when the old one had it running
};

// The swap script renames the attempt to the rolled-back note when the new program does not become
// ready in time, and removes it when it does.
std::filesystem::path update_attempt_file(const Paths& paths);
std::filesystem::path update_rolled_back_file(const Paths& paths);
// Where the attempt goes instead when the running program could not even be moved aside.
std::filesystem::path update_not_moved_file(const Paths& paths);
std::filesystem::path rejected_versions_file(const Paths& paths);

Result<void> write_update_attempt(const Paths& paths, const UpdateAttempt& attempt);
std::optional<UpdateAttempt> read_update_attempt(const std::filesystem::path& file);

// At start: the version of an update that was rolled back, now remembered among the rejected ones;
// its note is removed so it is told once.
std::optional<std::string> take_rolled_back_update(const Paths& paths);
// At start: the version of an update whose swap could not move the program aside (a file in use or
// protected). Nothing is held against that version; told once.
std::optional<std::string> take_not_moved_update(const Paths& paths);

// A start made by the swap script, which names the ready file in `ready_file_variable`.
struct SwappedStart {
  std::filesystem::path ready_file;
  bool agent_was_running = false;
};

// Called first thing at start: when the swap started this program, leaves its process id beside
// the ready file (the batch's only way to end a program that never gets ready) and takes the
// variable out of the environment, so programs started later do not inherit it.
std::optional<SwappedStart> begin_swapped_start(const Paths& paths);

// The ready point reached: the swap script keeps this program.
void mark_swapped_start_ready(const SwappedStart& start);

// Whether `version` rolled back here before (compared as versions: "v1.3" is "1.3.0").
bool is_rejected_version(const Paths& paths, std::string_view version);

}  // namespace tekura
