// The loopback HTTP server through which the control panel reaches the program, in every shell:
// commands (POST /ipc/invoke/<name>), window events (GET /ipc/events, text/event-stream) and the
// embedded page set for every other path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "app/page_set.hpp"
#include "app/panel_routes.hpp"
#include "common/error.hpp"

namespace tekura {

// Every limit the server holds its clients to. Tests shorten them; the defaults are for the program.
struct PanelServerOptions {
  // From a connection's start, or from the end of its previous answer, until a whole request
  // (header and body) has arrived. A browser sends at once; only a stalled or hostile client waits.
  std::chrono::milliseconds request_timeout{5000};
  // Writing one answer, and lingering on a refused connection so the client reads the refusal
  // instead of a reset.
  std::chrono::milliseconds write_timeout{10000};
  std::chrono::milliseconds linger{1000};
  // Every local process reaches us from 127.0.0.1, so this is in effect the cap for the whole
  // machine. A browser opens at most six connections to one host (the window's WebKit too), so 64
  // leaves room for the window, several browsers and their tabs. Idle connections give way to a
  // new one; only when every connection is busy (a command, an answer, an event stream) is a
  // newcomer refused with 503.
  size_t max_connections_per_client = 64;
  // Across all addresses: a process may use any source address in 127.0.0.0/8.
  size_t max_connections = 512;
  // Connections that have not yet shown the token (nothing asked yet, a page or its script being
  // fetched, or a request still coming in), whatever address they come from. Opening them costs
  // anyone nothing, so they get a share well below the 1,024 descriptors a process often may hold:
  // beyond it the one that has waited longest for its request is closed to make room, and a real
  // page, whose request arrives at once, still gets through a flood of half-sent ones.
  size_t max_unauthenticated = 128;
  // Of those, the ones already answered (a refusal without the token, a page's file) that stay open
  // for another request: a client that only collects refusals must not fill the share above with
  // connections that look used. Beyond this, such an answer closes its connection.
  size_t max_answered_unauthenticated = 16;
  // Connections being closed that still read what the client sends, so it gets its answer whole
  // (a refusal, or an answer that ended the connection); beyond this they close at once.
  size_t max_lingering = 64;
  // A browser's request header is well under a kilobyte; cookies other local programs set for
  // localhost can add a few more.
  size_t max_header_bytes = 16 * 1024;
  size_t max_body_bytes = 1024 * 1024;  // a command's arguments are a few kilobytes
  // An event stream whose client stops reading is dropped once this much output waits for it.
  size_t max_stream_backlog = 1024 * 1024;
  // The comment sent on a quiet stream, so a proxy or the page notices a vanished peer.
  std::chrono::milliseconds stream_keep_alive{15000};
  // Threads for the commands that run concurrently ("executor") and for unpacking pages; work
  // beyond that waits its turn.
  size_t executor_threads = 16;
};

class PanelServer {
 public:
  PanelServer(CommandContext context, const PageSet& pages, std::string token, PanelServerOptions options = {});
  ~PanelServer();
  PanelServer(const PanelServer&) = delete;
  PanelServer& operator=(const PanelServer&) = delete;

  // Binds 127.0.0.1:`port` (0 picks a free one) and serves on a background thread; returns once
  // connections are accepted.
  Result<uint16_t> start(uint16_t port = 0);
  // Closes every connection, drops commands that have not started and waits for running ones.
  void stop();

  // Sends the event to every page connected now; pages that connect later do not get it. Any thread.
  void broadcast(const WindowEvent& event);

  uint16_t port() const;
  const std::string& token() const;
  // The address a page opens: http://127.0.0.1:<port>/?token=<token>
  std::string panel_url() const;
  // Event streams open now.
  size_t open_streams() const;
  // The file that holds the panel's address for this copy, which a page without the token names.
  void set_url_file(std::string path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A fresh random token (256 bits, hex) for one process.
std::string make_panel_token();

}  // namespace tekura
