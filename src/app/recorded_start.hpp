// The update swap's way to start the new program and know its process id whatever that program
// does: the old program, already moved aside, is run once more as a launcher. It starts the new
// one, writes its id where the swap reads it, and ends. A new program that hangs before its first
// line (a missing library's dialog) is then still ended when it is not ready in time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tekura {

inline constexpr const char* recorded_start_option = "--start-recorded";

// With arguments `--start-recorded <id file> <program> [its arguments...]`: does that and answers
// the exit status (0 once the id is written). Any other arguments: nothing, the program runs as usual.
std::optional<int> run_recorded_start(const std::vector<std::string>& args);

}  // namespace tekura
