// The loopback HTTP server through which the control panel reaches the program, in every shell:
// commands (POST /ipc/invoke/<name>), window events (GET /ipc/events, text/event-stream) and the
// embedded page set for every other path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "app/page_set.hpp"
#include "common/error.hpp"

namespace tekura {

class PanelServer {
 public:
  PanelServer(CommandContext context, const PageSet& pages, std::string token);
  ~PanelServer();
  PanelServer(const PanelServer&) = delete;
  PanelServer& operator=(const PanelServer&) = delete;

  // Binds 127.0.0.1:`port` (0 picks a free one) and serves on background threads; returns once
  // connections are accepted.
  Result<uint16_t> start(uint16_t port = 0);
  void stop();

  // Sends the event to every page connected now; pages that connect later do not get it.
  void broadcast(const WindowEvent& event);

  uint16_t port() const;
  const std::string& token() const;
  // The address a page opens: http://127.0.0.1:<port>/?token=<token>
  std::string panel_url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A fresh random token (256 bits, hex) for one process.
std::string make_panel_token();

// The order of the gate's checks, exposed for tests: Host, Origin, token.
enum class GateVerdict { Allowed, ForeignHost, ForeignOrigin, MissingToken, WrongToken };
GateVerdict check_gate(std::string_view host, std::string_view origin, bool has_origin, std::string_view token,
                       bool has_token, uint16_t port, std::string_view expected_token, bool needs_token);

}  // namespace tekura
