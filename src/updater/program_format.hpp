// Whether a downloaded file is a program this system can run: an update that is anything else would
// leave no agent behind once swapped in.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "updater/update_options.hpp"

namespace tekura {

// How many leading bytes of a file `check_program_format` needs at most.
inline constexpr size_t program_header_size = 4096;

// `head` is the file's first bytes (all of them when it is shorter). Accepts a PE image for x86-64
// on Windows and an ELF image for x86-64 on Linux; anything else fails with a Spanish text that
// says what the file is instead.
Result<void> check_program_format(std::string_view head, UpdateSystem system);

}  // namespace tekura
