// Start-up of the program's logging facility.
#pragma once

namespace tekura {

// Records on standard output, filtered by SPDLOG_LEVEL (default "info").
void install_logging();

}  // namespace tekura
