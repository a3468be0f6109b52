// What the panel server answers to one parsed request: the gate, the route table and the bodies of
// every answer, with no sockets, so any transport (and any test) can drive the same decisions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/commands.hpp"
#include "app/page_set.hpp"

namespace tekura {

// The order of the gate's checks, exposed for tests: Host, Origin, token.
enum class GateVerdict { Allowed, ForeignHost, ForeignOrigin, MissingToken, WrongToken };
GateVerdict check_gate(std::string_view host, std::string_view origin, bool has_origin, std::string_view token,
                       bool has_token, uint16_t port, std::string_view expected_token, bool needs_token);

// The parts of a request the routes look at. A header sent with an empty value counts as absent.
struct PanelRequest {
  std::string_view method;  // as sent: "GET", "POST"...
  std::string_view target;  // path and query, as sent
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> token_header;  // X-Tekura-Token
};

// A complete answer. Empty texts leave their header out.
struct PanelReply {
  int status = 200;
  std::string content_type;
  std::string cache_control;
  std::string body;
};

// What to do with a request that passed the gate and named something that exists.
struct RunCommand {
  const CommandSpec* command;
};
struct ServePage {
  std::string path;  // decoded
};
struct OpenEventStream {};
// Where this copy keeps its panel's full address: a page opened without the token names that file
// (the path only, never the address or its token).
struct ShowWhere {};
using PanelRoute = std::variant<PanelReply, RunCommand, ServePage, OpenEventStream, ShowWhere>;

PanelRoute route_panel_request(const PanelRequest& request, uint16_t port, std::string_view token);

// Parses the body as the command's arguments (an empty body is no arguments), runs the command on
// the calling thread and shapes its answer.
PanelReply invoke_command(const CommandSpec& command, CommandContext& context, std::string_view body);
PanelReply page_reply(std::optional<ServedPage> page);
PanelReply json_reply(int status, const json& body);

// The answers for requests the server refuses before any route sees them.
PanelReply too_many_connections_reply();
PanelReply body_too_large_reply(size_t limit);

// One window event as an SSE frame, its number as the frame's id; the payload always fits one data line.
std::string sse_frame(const WindowEvent& event, uint64_t sequence);

// Percent-decoding of a URL path ("+" stays as is); malformed escapes are kept as they are.
std::string decode_url_path(std::string_view text);

}  // namespace tekura
