// Starts the fake backend (tools/fake-backend) as a child process on loopback and drives it.
//
// Where the program is: TEKURA_FAKE_BACKEND in the environment, else the path compiled in by linking
// `tekura_fake_backend_location` (which also builds it first), else tools/fake-backend/fake-backend
// in the build folder above the running program (as for the benchmarks).
#pragma once


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/http_client.hpp"
#include "common/base64.hpp"
#include "common/json_strict.hpp"
#include "platform/process.hpp"

namespace tekura::testing {

// One scripted answer of an endpoint; see tools/fake-backend/main.cpp for what each field does.
struct ScriptedAnswer {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  int delay_ms = 0;
  std::optional<size_t> stall_after{};  // bytes sent before the body stalls
  int stall_ms = 0;
  bool close = false;                 // drop the connection after the stall
  int times = 1;                      // -1: every request from now on

  json to_json() const {
    json a = json::object();
    a["status"] = status;
    a["body_base64"] = base64_encode(body);
    a["content_type"] = content_type;
    a["delay_ms"] = delay_ms;
    if (stall_after || stall_ms > 0) {
      a["stall_after"] = stall_after.value_or(0);
      a["stall_ms"] = stall_ms;
    }
    a["close"] = close;
    a["times"] = times;
    return a;
  }
};

class FakeBackend {
 public:
  FakeBackend() {
    const char* from_env = std::getenv("TEKURA_FAKE_BACKEND");
    std::string program = from_env && *from_env ? from_env : built_in_path();
    auto child = platform::ChildProcess::start(program, {});
    if (!child) throw std::runtime_error("no se pudo iniciar " + program);
    child_.emplace(std::move(*child));
    std::string line = child_->read_line(std::chrono::seconds(30)).value_or("");
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      stop();
      throw std::runtime_error("el backend de prueba no dio su puerto");
    }
    ClientOptions options;
    options.connect_timeout = std::chrono::seconds(5);
    options.total_timeout = std::chrono::seconds(30);
    control_ = *HttpClient::create(options);
  }
  ~FakeBackend() { stop(); }
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string api_base() const { return origin() + "/api"; }

  void reset() { post("reset"); }
  // Only these credentials sign in from now on; the company id answered with every sign-in (null: none).
  void accept_login(const std::string& email, const std::string& password, std::optional<std::string> empresa_id) {
    post("login", json{{"email", email}, {"password", password},
                       {"empresa_id", empresa_id ? json(*empresa_id) : json(nullptr)}});
  }
  void expire_tokens() { post("expire-tokens"); }
  void enqueue_job(const json& job) { post("jobs", job); }
  void script(const std::string& method, const std::string& path, const std::vector<ScriptedAnswer>& answers) {
    json list = json::array();
    for (const auto& a : answers) list.push_back(a.to_json());
    post("script", json{{"method", method}, {"path", path}, {"answers", list}});
  }
  void push_event(const std::string& event, const std::string& data) {
    post("events", json{{"event", event}, {"data", data}});
  }
  void close_streams() { post("streams/close"); }
  void set_heartbeat(int ms) { post("stream", json{{"heartbeat_ms", ms}}); }
  void set_areas(const json& areas) { post("areas", areas); }
  void put_file(const std::string& path, const std::string& bytes, const std::string& content_type) {
    post("files", json{{"path", path}, {"body_base64", base64_encode(bytes)}, {"content_type", content_type}});
  }
  json state() { return call("GET", "state", std::nullopt); }
  void clear_requests() { call("DELETE", "requests", std::nullopt); }
  // Every request the agent side made, oldest first: method, path, target, headers (lower-case names), body.
  json requests() { return call("GET", "requests", std::nullopt); }
  // The "METHOD path" of each recorded request, in order: the shape most tests compare.
  std::vector<std::string> request_lines() {
    std::vector<std::string> lines;
    for (const auto& r : requests()) lines.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return lines;
  }

 private:
  void post(const std::string& what, const json& body = json::object()) { call("POST", what, body); }

  json call(const std::string& method, const std::string& what, const std::optional<json>& body) {
    HttpRequest request;
    request.method = method;
    request.url = origin() + "/__control/" + what;
    if (body) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body->dump();
    }
    auto response = control_->send(request);
    if (!response || !response->ok())
      throw std::runtime_error("control " + what + " falló: " + (response ? response->body : response.error().text));
    return json::parse(response->body);
  }

  void stop() {
    if (!child_) return;
    control_.reset();  // its pooled connection would otherwise hold the server open
    child_->request(platform::StopRequest::Terminate);
    child_->wait(std::chrono::seconds(30));
    child_.reset();
  }

  static std::string built_in_path() {
#ifdef TEKURA_FAKE_BACKEND_PATH
    return TEKURA_FAKE_BACKEND_PATH;
#else
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "tools" / "fake-backend" / "fake-backend").string();
#endif
  }

  std::optional<platform::ChildProcess> child_;
  int port_ = 0;
  std::optional<HttpClient> control_;
};

}  // namespace tekura::testing
