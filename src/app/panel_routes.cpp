/*
 * Decides what each panel request gets, without touching a socket. The target is split and
 * decoded, the gate checks where the request comes from and its token, and only then is a route
 * chosen: a command, the event stream, the address query, a page or a ready reply. Commands are
 * run separately by invoke_command, and the remaining functions build replies and event frames.
 * The gate must stay ahead of routing, so a refused caller learns nothing about which commands
 * exist.
 */
#include "app/panel_routes.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/constant_time.hpp"

namespace tekura {

GateVerdict check_gate(std::string_view host, std::string_view origin, bool has_origin, std::string_view token,
                       bool has_token, uint16_t port, std::string_view expected_token, bool needs_token) {
  // A page from another site can reach 127.0.0.1 (or rebind its own name to it): only our own
  // Host and Origin are served, and commands also need the per-process token.
  std::string p = std::to_string(port);
  if (host != "127.0.0.1:" + p && host != "localhost:" + p) return GateVerdict::ForeignHost;
  // A request without Origin goes on, as browsers leave it out when simply opening a page.
  if (has_origin && origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p)
    return GateVerdict::ForeignOrigin;
  if (!needs_token) return GateVerdict::Allowed;
  if (!has_token) return GateVerdict::MissingToken;
  // The time this takes must not reveal how much of a guessed token was right.
  if (!equal_in_constant_time(token, expected_token)) return GateVerdict::WrongToken;
  return GateVerdict::Allowed;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX pairs and copies anything malformed as it stands, so "%zz" or a "%4" at the end
// stays in the text instead of failing.
std::string decode_url(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, the letter A.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

// The first `name` parameter of a query, decoded as a form value ("+" is a space).
std::optional<std::string> query_parameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    size_t eq = pair.find('=');
    // The name is decoded before comparing, so an escaped spelling of it matches too.
    if (decode_url(pair.substr(0, eq), true) != name) continue;
    // A bare "token" without "=" counts as present but empty, so the gate answers WrongToken
    // rather than MissingToken.
    return eq == std::string_view::npos ? std::string{} : decode_url(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

// The path is already decoded and may hold line breaks or other control characters; this check
// keeps them out of the log line and the error text.
bool is_command_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

PanelReply refusal(GateVerdict verdict, uint16_t port) {
  switch (verdict) {
    case GateVerdict::ForeignHost:
      return json_reply(403, fmt::format("Host no permitido: use http://127.0.0.1:{}", port));
    case GateVerdict::ForeignOrigin:
      return json_reply(403, "Origen no permitido: solo el panel de este programa puede usar esta dirección");
    case GateVerdict::MissingToken:
      return json_reply(401, "Falta el token del panel (cabecera X-Tekura-Token)");
    case GateVerdict::WrongToken:
    case GateVerdict::Allowed:
      break;
  }
  return json_reply(401, "Token del panel no válido");
}

// Uses the largest unit that divides evenly, so no figure is rounded: 2,097,152 is "2 MiB", 2,048
// is "2 KiB" and 1,536 stays "1536 bytes".
std::string size_text(size_t bytes) {
  if (bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes % (1u << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

std::string decode_url_path(std::string_view text) { return decode_url(text, false); }

PanelReply json_reply(int status, const json& body) {
  // With the replace handler, text that isn't valid UTF-8 is patched with a substitute character;
  // the default handler would throw here.
  return PanelReply{status, "application/json", "", body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

PanelRoute route_panel_request(const PanelRequest& request, uint16_t port, std::string_view token) {
  std::string_view target = request.target;
  size_t question = target.find('?');
  // Split first, decoded after: an escaped "%3F" stays part of the path instead of starting a
  // query.
  std::string path = decode_url_path(target.substr(0, question));
  std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

  bool is_where = path == "/ipc/where";
  // Everything under /ipc/ except /ipc/where needs the token, unknown addresses included.
  bool is_ipc = path.starts_with("/ipc/") && !is_where;
  bool is_events = path == "/ipc/events";
  std::optional<std::string> presented;
  if (request.token_header) presented = std::string(*request.token_header);
  // EventSource cannot send headers, so the stream alone may carry the token in its address.
  if (!presented && is_events) presented = query_parameter(query, "token");

  auto verdict = check_gate(request.host.value_or(""), request.origin.value_or(""), request.origin.has_value(),
                            presented.value_or(""), presented.has_value(), port, token, is_ipc);
  if (verdict != GateVerdict::Allowed) return refusal(verdict, port);

  bool reads = request.method == "GET" || request.method == "HEAD";
  constexpr std::string_view invoke_prefix = "/ipc/invoke/";
  if (request.method == "POST" && path.starts_with(invoke_prefix)) {
    std::string_view name = std::string_view(path).substr(invoke_prefix.size());
    if (is_command_name(name)) {
      spdlog::debug("Comando del panel: {}", name);
      const CommandSpec* entry = find_command(name);
      if (!entry) return json_reply(404, fmt::format("Comando desconocido: {}", name));
      return RunCommand{entry};
    }
  }
  if (reads && is_events) return OpenEventStream{};
  if (reads && is_where) return ShowWhere{};
  // Without the is_ipc test, a mistyped /ipc/ address would reach the page lookup and be answered
  // with the panel's document shell instead of a 404.
  if (reads && path.starts_with('/') && !is_ipc) return ServePage{std::move(path)};
  return PanelReply{404, "", "", ""};
}

// An empty body means no arguments and becomes {}. Parsing is told not to throw, so bad JSON shows
// up as a discarded value and is answered with 400, as is a command's own error, sent as a JSON
// string.
PanelReply invoke_command(const CommandSpec& command, CommandContext& context, std::string_view body) {
  json args = json::object();
  if (!body.empty()) {
    args = json::parse(body, nullptr, false);
    if (args.is_discarded()) return json_reply(400, "Los argumentos no son JSON válido");
  }
  CommandResult result = run_command(command, context, args);
  if (result) return json_reply(200, *result);
  return json_reply(400, json(result.error()));
}

PanelReply page_reply(std::optional<ServedPage> page) {
  if (!page) return PanelReply{500, "text/plain; charset=utf-8", "", "Panel no disponible"};
  // "no-cache" lets the browser keep the page but makes it ask again before using it, so a page
  // from an earlier program isn't shown unchecked.
  return PanelReply{200, std::move(page->content_type), "no-cache", std::move(page->body)};
}

PanelReply too_many_connections_reply() {
  return json_reply(503, "Demasiadas conexiones abiertas con el panel desde este equipo: cierre las pestañas del "
                         "panel que no use y vuelva a intentarlo");
}

PanelReply body_too_large_reply(size_t limit) {
  return json_reply(413, fmt::format("La petición es demasiado grande: el máximo es {}", size_text(limit)));
}

// The empty line that ends the frame is what makes EventSource deliver the event.
std::string sse_frame(const WindowEvent& event, uint64_t sequence) {
  // dump() escapes line breaks, so the payload always fits one data line. The id is what a page
  // compares with a snapshot's number (EventSource hands it over as lastEventId).
  return fmt::format("id: {}\nevent: {}\ndata: {}\n\n", sequence, event.name,
                     event.payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace tekura
