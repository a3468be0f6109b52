// Whether a start of the program begins printing by itself (at sign-in, under the user service, or
// any other start), and the one remembered fact it rests on: the agent was running when the
// program last ended.
#pragma once

#include <filesystem>

#include "common/error.hpp"
#include "config/storage.hpp"

namespace tekura {

struct StartFacts {
  bool credentials_saved = false;  // an e-mail and a password (read_start_facts looks only when the others hold)
  bool printer_saved = false;      // at least one enabled printer with a target
  bool was_running = false;        // Start without a Stop since, as remembered among the settings
};

// Printing resumes on its own only where it would work and where the shop left it running; a Stop
// from the panel is kept across starts. Everything else waits for the panel's Start.
bool starts_printing_on_its_own(const StartFacts& facts);

// The facts as the settings folder and the credential store have them now.
StartFacts read_start_facts(const Storage& storage);

// The small file beside the settings that remembers whether the agent was left running: written on
// Start and on Stop, and nothing else (a crash or a closed window keeps what it says). A missing or
// unreadable file reads as not running.
std::filesystem::path agent_state_file(const Storage& storage);
bool agent_was_running(const Storage& storage);
Result<void> remember_agent_running(const Storage& storage, bool running);

}  // namespace tekura
