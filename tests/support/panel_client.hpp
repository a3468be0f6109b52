// A running program's panel, as its "Panel: " line names it, and its commands over HTTP.
#pragma once

#include <httplib.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>

#include "common/json_strict.hpp"

namespace tekura::testing {

struct PanelClient {
  int port = 0;
  std::string token;

  // The panel of a "Panel: http://127.0.0.1:<port>/?token=<token>" line; none for any other line.
  static std::optional<PanelClient> from_line(const std::optional<std::string>& line) {
    std::smatch m;
    if (!line || !std::regex_match(*line, m, std::regex(R"(Panel: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
      return std::nullopt;
    return PanelClient{std::stoi(m[1]), m[2].str()};
  }

  // Whether the command answered 200.
  bool invoke(const std::string& command, const json& body = json::object()) const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(10));
    auto res = client.Post("/ipc/invoke/" + command, {{"X-Tekura-Token", token}}, body.dump(), "application/json");
    return res && res->status == 200;
  }
};

}  // namespace tekura::testing
