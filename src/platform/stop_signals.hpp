// The requests that end the program cleanly (SIGTERM and SIGINT here, console events elsewhere).
#pragma once

namespace tekura::platform {

// Called first thing in main, before any thread exists, so that every thread inherits the blocking
// and only wait_for_stop_request ever takes the request.
void block_stop_requests();
void wait_for_stop_request();
// Asks this program to stop cleanly, as a stop request from outside would (the tray's "Salir").
void request_stop();

}  // namespace tekura::platform
