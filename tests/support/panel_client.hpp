// A running program's panel, as its "Panel: " line names it, and its commands over HTTP.
#pragma once

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "common/json_strict.hpp"

namespace tekura::testing {

// The whole panel address a "Panel: " line gives: in the line itself (standard output a terminal),
// or in the file the line names (anything else: a pipe, as here, never carries the token).
inline std::optional<std::string> panel_url_of_line(const std::optional<std::string>& line) {
  if (!line) return std::nullopt;
  std::smatch m;
  if (std::regex_match(*line, m, std::regex(R"(Panel: (http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64}))"))) return m[1].str();
  if (!std::regex_match(*line, m, std::regex(R"(Panel: http://127\.0\.0\.1:\d+/ \(.*la dirección completa está en (.+)\))")))
    return std::nullopt;
  std::ifstream file(m[1].str());
  std::string url;
  if (!std::getline(file, url)) return std::nullopt;
  return url;
}

// The address a "Panel: " line shows, without its token ("http://127.0.0.1:<port>/").
inline std::string panel_address_of_line(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(^Panel: (http://127\.0\.0\.1:\d+/))"))) return {};
  return m[1].str();
}

struct PanelClient {
  int port = 0;
  std::string token;

  // The panel a "Panel: " line gives (panel_url_of_line); none for any other line.
  static std::optional<PanelClient> from_line(const std::optional<std::string>& line) {
    auto url = panel_url_of_line(line);
    std::smatch m;
    if (!url || !std::regex_match(*url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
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
