// A loopback stand-in for the business backend, scripted by tests, benchmarks and the demo.
//
// Start: `fake-backend [--port N]` listens on 127.0.0.1 (port 0 picks a free one) and prints the
// bound port alone on the first line of stdout. SIGTERM, SIGINT or POST /__control/shutdown end it.
//
// Agent-facing paths (all under /api): auth/login, agent/register, agent/heartbeat,
// orders/impresion/claim, orders/impresion/pendientes, orders/impresion/<key>/success|failure,
// DELETE orders/impresion/<key>, PUT orders/impresion/<key>/error, areas-produccion,
// print-events/stream (SSE). Files put under /__control/files are served by GET at their path.
//
// Control paths (never recorded):
//   POST   /__control/reset                 forget everything (jobs, scripts, requests, tokens, files)
//   POST   /__control/login                 {"email","password","empresa_id"}: the accepted account
//   POST   /__control/expire-tokens         every issued token answers 401 from now on
//   POST   /__control/jobs                  one job object or an array of them, queued in order
//   POST   /__control/script                {"method","path","answers":[{status, body | body_base64 | json,
//                                           content_type, headers, delay_ms, stall_after, stall_ms,
//                                           close, times}]}: the next answers of that endpoint
//   POST   /__control/events                {"event","data"} (data text or JSON) to the open streams
//   POST   /__control/streams/close         ends every open event stream cleanly
//   POST   /__control/stream                {"heartbeat_ms": N}: a heartbeat event every N ms (0: none)
//   POST   /__control/areas                 the production-area list to serve
//   POST   /__control/files                 {"path", "body" | "body_base64", "content_type"}
//   GET    /__control/requests              every recorded request: method, path, target, headers, body
//   DELETE /__control/requests              forget the recorded requests
//   GET    /__control/state                 queued and claimed jobs, reports, open streams
//   POST   /__control/shutdown              stop the server
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.hpp"
#include "common/json_strict.hpp"

namespace {

using tekura::json;
using Clock = std::chrono::steady_clock;

// One scripted answer. `answer_from_json` builds it, it waits in `Backend::scripts`, `take_script`
// hands out a copy and `play` turns that copy into a response.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;     // before the status line
  // Clamped to the body size when parsed, so the first part never reads past the body.
  size_t stall_after = 0;  // bytes of the body sent before the stall
  int stall_ms = 0;
  bool close = false;   // after the stall, drop the connection instead of sending the rest
  // Counted down on the queued answer while positive. Zero or any negative value is never counted
  // down, so such an answer stays at the front and hides those queued behind it.
  int times = 1;        // how many requests it answers; -1: all of them
  bool shapes_body = false;  // stall or close given: the body goes out in two parts
};

struct ServedFile {
  std::string body;
  std::string content_type;
};

// State shared by the server's worker threads, guarded by `mutex`. `changed` wakes the waits in
// `pause` and in the event streams. The mutex is not recursive, so a function that locks it must
// not be called by one that already holds it.
class Backend {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;

  // While unset, any text is accepted for that field at login.
  std::optional<std::string> email, password;
  // When empty, login answers with a JSON null instead of a string.
  std::optional<std::string> empresa_id = "1";
  std::set<std::string> tokens;
  // Kept across `reset`, so a token handed out before a reset is never issued again and stays
  // refused.
  int tokens_issued = 0;

  // A claim moves jobs from the front of `queued` to the end of `claimed`; reports change neither
  // list.
  std::deque<json> queued;
  std::vector<json> claimed;
  std::vector<json> reports;
  std::map<std::pair<std::string, std::string>, std::deque<Answer>> scripts;
  std::vector<json> requests;
  std::map<std::string, ServedFile> files;
  json areas = json::array();

  // Kept until `reset`, because each stream holds an index into this list rather than its own
  // queue.
  std::vector<std::string> events;  // serialized SSE events, in push order
  // Where a new stream starts. With five events pushed and three delivered, a new stream begins at
  // index 3: it gets the two that nobody has seen, and the first three are not repeated.
  size_t events_delivered = 0;      // events before this index reached some stream
  // Each stream remembers the value it opened with and ends when it differs. A counter, unlike a
  // flag, needs no clearing and does not touch streams opened afterwards.
  int close_generation = 0;
  int open_streams = 0;
  int heartbeat_ms = 0;

  // The caller must hold `mutex`. `open_streams` is left alone because each stream lowers it
  // itself when it ends.
  void reset() {
    email.reset();
    password.reset();
    empresa_id = "1";
    tokens.clear();
    queued.clear();
    claimed.clear();
    reports.clear();
    scripts.clear();
    requests.clear();
    files.clear();
    areas = json::array();
    events.clear();
    events_delivered = 0;
    // Open streams have to end here, since their cursors point into the event list that was just
    // emptied.
    ++close_generation;
    heartbeat_ms = 0;
  }

  // Sleeps up to `ms`, waking early when the server stops. False when it is stopping.
  bool pause(std::unique_lock<std::mutex>& lock, int ms) {
    // The wait releases the caller's lock, so other requests go on meanwhile. The predicate looks
    // at `stopping` alone, so a notification for an event or a new script does not shorten the
    // delay.
    changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
    return !stopping;
  }
};

Backend backend;
httplib::Server server;

[[noreturn]] void stop_now();

// Names are lowercased so tests can look them up in one spelling, and repeated headers are joined
// in order: values `a` and `b` under one name become "a, b".
json headers_json(const httplib::Headers& headers) {
  json out = json::object();
  for (const auto& [name, value] : headers) {
    std::string key = name;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // These are connection details that httplib adds to the header map, not headers sent by the
    // client.
    if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port") continue;
    out[key] = out.contains(key) ? out[key].get<std::string>() + ", " + value : value;
  }
  return out;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Locks the mutex itself, so callers must not hold it. An absent header reads as an empty string
// and fails the prefix check.
bool authorised(const httplib::Request& req) {
  auto header = req.get_header_value("Authorization");
  if (!header.starts_with("Bearer ")) return false;
  std::lock_guard lock(backend.mutex);
  // "Bearer " is seven characters long; the rest must equal an issued token exactly.
  return backend.tokens.contains(header.substr(7));
}

// Returns nothing for a non-object or undecodable base64. A field of the wrong type throws
// instead, and `handle_request` turns that into a 400.
std::optional<Answer> answer_from_json(const json& a) {
  if (!a.is_object()) return std::nullopt;
  Answer answer;
  answer.status = a.value("status", 200);
  // The later assignments win when several body forms are given: `body` replaces `json`, and
  // `body_base64` replaces both.
  if (a.contains("json")) answer.body = a["json"].dump();
  if (a.contains("body")) answer.body = a["body"].get<std::string>();
  if (a.contains("body_base64")) {
    auto bytes = tekura::base64_decode(a["body_base64"].get<std::string>());
    if (!bytes) return std::nullopt;
    answer.body = std::move(*bytes);
  }
  answer.content_type = a.value("content_type", std::string("application/json"));
  if (a.contains("headers"))
    for (auto& [k, v] : a["headers"].items()) answer.headers.emplace_back(k, v.get<std::string>());
  answer.delay_ms = a.value("delay_ms", 0);
  answer.stall_after = a.value("stall_after", size_t{0});
  answer.stall_ms = a.value("stall_ms", 0);
  answer.close = a.value("close", false);
  answer.times = a.value("times", 1);
  // Naming a stall field is enough, even with the value 0.
  answer.shapes_body = a.contains("stall_ms") || a.contains("stall_after") || answer.close;
  // Has to follow the body's assignment: a `stall_after` of 500 with a 20 byte body becomes 20.
  answer.stall_after = std::min(answer.stall_after, answer.body.size());
  return answer;
}

// Hands out a copy, so `play` can wait and send without holding the mutex or depending on the
// queue.
std::optional<Answer> take_script(const std::string& method, const std::string& path) {
  std::lock_guard lock(backend.mutex);
  auto it = backend.scripts.find({method, path});
  // A queue that has run dry stays in the map, so an empty one counts as no script and the normal
  // handling answers again.
  if (it == backend.scripts.end() || it->second.empty()) return std::nullopt;
  Answer answer = it->second.front();
  // The count goes down on the queued original, not the copy. With `times` 2, the first request
  // leaves 1; the second reaches 0 and removes the answer.
  if (answer.times > 0 && --it->second.front().times == 0) it->second.pop_front();
  return answer;
}

void play(const Answer& answer, httplib::Response& res) {
  if (answer.delay_ms > 0) {
    std::unique_lock lock(backend.mutex);
    // The server is stopping, so the scripted answer is abandoned.
    if (!backend.pause(lock, answer.delay_ms)) return;
  }
  res.status = answer.status;
  for (const auto& [k, v] : answer.headers) res.set_header(k, v);
  if (!answer.shapes_body) {
    res.set_content(answer.body, answer.content_type);
    return;
  }
  // The declared length is the whole body, so a dropped connection reads as a truncated answer.
  res.set_content_provider(answer.body.size(), answer.content_type.c_str(),
                           [answer](size_t offset, size_t, httplib::DataSink& sink) {
                             // httplib calls this again with the number of bytes already sent. For
                             // a 100 byte body with `stall_after` 40, the first call writes 40
                             // bytes; the second arrives with offset 40, waits, and writes the
                             // other 60. With `stall_after` 0 the wait comes before any of the
                             // body.
                             if (offset == 0 && answer.stall_after > 0) {
                               sink.write(answer.body.data(), answer.stall_after);
                               return true;
                             }
                             {
                               std::unique_lock lock(backend.mutex);
                               if (!backend.pause(lock, answer.stall_ms)) return false;
                             }
                             // Returning false makes httplib give up on the response and drop the
                             // connection, short of the declared length.
                             if (answer.close) return false;
                             sink.write(answer.body.data() + offset, answer.body.size() - offset);
                             return true;
                           });
}

// Called before scripts and token checks, so refused, scripted and unknown requests are listed
// too.
void record(const httplib::Request& req) {
  json entry = json::object();
  entry["method"] = req.method;
  entry["path"] = req.path;
  entry["target"] = req.target;
  entry["headers"] = headers_json(req.headers);
  entry["body"] = req.body;
  std::lock_guard lock(backend.mutex);
  backend.requests.push_back(std::move(entry));
}

void serve_stream(httplib::Response& res) {
  int generation = 0;
  size_t cursor = 0;
  {
    // The starting point is read under one lock, so an event pushed right afterwards lies past
    // `cursor` and is sent.
    std::lock_guard lock(backend.mutex);
    generation = backend.close_generation;
    cursor = backend.events_delivered;
    ++backend.open_streams;
  }
  res.set_header("Cache-Control", "no-cache");
  auto last_beat = std::make_shared<Clock::time_point>(Clock::now());
  res.set_chunked_content_provider(
      "text/event-stream",
      [generation, cursor, last_beat](size_t, httplib::DataSink& sink) mutable {
        std::string out;
        {
          std::unique_lock lock(backend.mutex);
          // Wakes at least every 50 ms even without news, so heartbeats fall due and a vanished
          // client is noticed. That is also the resolution of heartbeats: on a quiet stream, an
          // interval of 20 ms gives one about every 50 ms.
          backend.changed.wait_for(lock, std::chrono::milliseconds(50), [&] {
            return backend.stopping || backend.close_generation != generation || backend.events.size() > cursor;
          });
          if (backend.stopping) return false;
          // Checked before `cursor` is used, because after a reset the cursor may lie beyond the
          // emptied list.
          if (backend.close_generation != generation) {
            // Sends the closing chunk, so the client sees a complete response rather than a broken
            // connection.
            sink.done();
            return true;
          }
          for (; cursor < backend.events.size(); ++cursor) out += backend.events[cursor];
          // Streams can be at different positions; the maximum keeps a slower one from moving the
          // mark back.
          backend.events_delivered = std::max(backend.events_delivered, cursor);
          if (backend.heartbeat_ms > 0 &&
              Clock::now() - *last_beat >= std::chrono::milliseconds(backend.heartbeat_ms)) {
            out += "event: heartbeat\ndata: {}\n\n";
            *last_beat = Clock::now();
          }
        }
        // Written after the lock is released, so a slow client does not hold up the other
        // requests.
        if (!out.empty() && !sink.write(out.data(), out.size())) return false;
        return sink.is_writable();
      },
      [](bool) {
        // Runs when httplib releases the response, whether the stream ended cleanly or not, and
        // balances the increment made on opening.
        std::lock_guard lock(backend.mutex);
        --backend.open_streams;
      });
}

std::string issue_token() {
  std::lock_guard lock(backend.mutex);
  // The counter is raised first, so the first token is "fake-token-1".
  std::string token = "fake-token-" + std::to_string(++backend.tokens_issued);
  backend.tokens.insert(token);
  return token;
}

void handle_login(const httplib::Request& req, httplib::Response& res) {
  auto body = tekura::parse_json_strict(req.body);
  // Indexing a missing key in a mutable json object adds a null, so an absent field fails the
  // string check and gives the 400.
  if (!body || !body->is_object() || !(*body)["email"].is_string() || !(*body)["password"].is_string())
    return send_json(res, 400, {{"error", "cuerpo inválido"}});
  {
    std::lock_guard lock(backend.mutex);
    bool wrong = (backend.email && *backend.email != (*body)["email"].get<std::string>()) ||
                 (backend.password && *backend.password != (*body)["password"].get<std::string>());
    if (wrong) return send_json(res, 401, {{"error", "Credenciales inválidas"}});
  }
  json answer = json::object();
  // Must come before the lock below, since `issue_token` takes the same mutex.
  answer["token"] = issue_token();
  std::lock_guard lock(backend.mutex);
  answer["empresa_id"] = backend.empresa_id ? json(*backend.empresa_id) : json(nullptr);
  send_json(res, 200, answer);
}

void handle_claim(const httplib::Request& req, httplib::Response& res) {
  auto body = tekura::parse_json_strict(req.body);
  size_t limit = 10;
  // Anything but an unsigned number, including a negative one, leaves the default of 10. With 12
  // jobs queued and no limit given, the first 10 are handed out and 2 remain.
  if (body && body->is_object() && (*body)["limit"].is_number_unsigned()) limit = (*body)["limit"].get<size_t>();
  json jobs = json::array();
  // Held for the whole loop, so two claims at once cannot receive the same queue entry.
  std::lock_guard lock(backend.mutex);
  while (!backend.queued.empty() && jobs.size() < limit) {
    jobs.push_back(backend.queued.front());
    backend.claimed.push_back(backend.queued.front());
    backend.queued.pop_front();
  }
  send_json(res, 200, json{{"jobs", jobs}});
}

// Stores what the agent said without checking that the key belongs to a known job. A body that
// does not parse is stored as null.
void report(const std::string& key, const std::string& outcome, const httplib::Request& req) {
  json entry = json::object();
  entry["key"] = key;
  entry["outcome"] = outcome;
  auto body = tekura::parse_json_strict(req.body);
  entry["body"] = body ? *body : json(nullptr);
  std::lock_guard lock(backend.mutex);
  backend.reports.push_back(std::move(entry));
}

// Everything the agent calls, after the scripts have had their say.
void handle_agent(const httplib::Request& req, httplib::Response& res) {
  const std::string& m = req.method;
  const std::string& p = req.path;
  if (m == "GET") {
    // Served files come first and need no token, so a file stored under an agent path hides that
    // endpoint's GET answer.
    std::lock_guard lock(backend.mutex);
    if (auto it = backend.files.find(p); it != backend.files.end())
      return res.set_content(it->second.body, it->second.content_type);
  }
  if (m == "POST" && p == "/api/auth/login") return handle_login(req, res);
  static const std::string prefix = "/api/orders/impresion/";
  bool known = p == "/api/agent/register" || p == "/api/agent/heartbeat" || p.starts_with(prefix) ||
               p == "/api/areas-produccion" || p == "/api/print-events/stream";
  // Decided before the token check: an unknown path gives 404 even without a valid token.
  if (!known) return send_json(res, 404, {{"error", "no encontrado"}});
  if (!authorised(req)) return send_json(res, 401, {{"error", "no autorizado"}});

  if (m == "POST" && (p == "/api/agent/register" || p == "/api/agent/heartbeat")) return send_json(res, 200, {{"ok", true}});
  if (m == "GET" && p == "/api/areas-produccion") {
    std::lock_guard lock(backend.mutex);
    return send_json(res, 200, backend.areas);
  }
  if (m == "GET" && p == "/api/print-events/stream") return serve_stream(res);
  if (m == "POST" && p == prefix + "claim") return handle_claim(req, res);
  if (m == "GET" && p == prefix + "pendientes") {
    std::lock_guard lock(backend.mutex);
    // A copy of the queue; listing the pending jobs does not claim them.
    json jobs = json(backend.queued);
    return send_json(res, 200, jobs);
  }
  std::string rest = p.substr(prefix.size());
  // Splits at the last slash: "42/success" gives key "42" and tail "/success", while plain "42"
  // has an empty tail, which is the form DELETE expects.
  auto slash = rest.rfind('/');
  std::string key = slash == std::string::npos ? rest : rest.substr(0, slash);
  std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
  if (m == "POST" && tail == "/success") return report(key, "success", req), send_json(res, 200, {{"ok", true}});
  if (m == "POST" && tail == "/failure") return report(key, "failure", req), send_json(res, 200, {{"ok", true}});
  if (m == "PUT" && tail == "/error") return report(key, "error", req), send_json(res, 200, {{"ok", true}});
  if (m == "DELETE" && tail.empty()) {
    report(key, "deleted", req);
    res.status = 204;
    return;
  }
  send_json(res, 404, {{"error", "no encontrado"}});
}

void handle_any(const httplib::Request& req, httplib::Response& res) {
  record(req);
  // A scripted answer replaces everything else, including the token check, and a scripted login
  // issues no token.
  if (auto answer = take_script(req.method, req.path)) return play(*answer, res);
  handle_agent(req, res);
}

void enqueue_jobs(const json& body) {
  std::lock_guard lock(backend.mutex);
  if (body.is_array()) {
    for (const auto& job : body) backend.queued.push_back(job);
  } else {
    backend.queued.push_back(body);
  }
}

// Returns the error text for the caller to send as a 400, or nothing once it has answered itself.
// Reads and shutdown answer and return early; the other successful commands run on to the shared
// notification and "ok" at the end.
std::optional<std::string> control(const std::string& what, const httplib::Request& req, httplib::Response& res) {
  // An empty body counts as `{}`, so commands without parameters can be posted bare.
  auto parsed = tekura::parse_json_strict(req.body.empty() ? "{}" : req.body);
  if (!parsed) return "el cuerpo no es JSON";
  const json& body = *parsed;
  if (req.method == "GET" && what == "requests") {
    std::lock_guard lock(backend.mutex);
    send_json(res, 200, json(backend.requests));
    return std::nullopt;
  }
  if (req.method == "GET" && what == "state") {
    std::lock_guard lock(backend.mutex);
    json state = json::object();
    state["queued"] = json(backend.queued);
    state["claimed"] = backend.claimed;
    state["reports"] = backend.reports;
    state["open_streams"] = backend.open_streams;
    state["tokens_issued"] = backend.tokens_issued;
    send_json(res, 200, state);
    return std::nullopt;
  }
  if (req.method == "DELETE" && what == "requests") {
    std::lock_guard lock(backend.mutex);
    backend.requests.clear();
  } else if (req.method != "POST") {
    // The branches below are therefore reached by POST alone.
    return "método no admitido";
  } else if (what == "reset") {
    std::lock_guard lock(backend.mutex);
    backend.reset();
  } else if (what == "login") {
    std::lock_guard lock(backend.mutex);
    // Leaving out `email` or `password` lifts that check, whereas leaving out `empresa_id` keeps
    // its current value and null clears it.
    backend.email = body.contains("email") ? std::optional(body["email"].get<std::string>()) : std::nullopt;
    backend.password = body.contains("password") ? std::optional(body["password"].get<std::string>()) : std::nullopt;
    if (body.contains("empresa_id"))
      backend.empresa_id = body["empresa_id"].is_null() ? std::nullopt : std::optional(body["empresa_id"].get<std::string>());
  } else if (what == "expire-tokens") {
    std::lock_guard lock(backend.mutex);
    backend.tokens.clear();
  } else if (what == "jobs") {
    enqueue_jobs(body);
  } else if (what == "script") {
    // All answers are parsed before the script map is touched, so one invalid entry leaves the
    // existing scripts as they were.
    std::deque<Answer> answers;
    for (const auto& a : body.value("answers", json::array())) {
      auto answer = answer_from_json(a);
      if (!answer) return "respuesta guionizada inválida";
      answers.push_back(std::move(*answer));
    }
    std::lock_guard lock(backend.mutex);
    auto& queue = backend.scripts[{body.value("method", std::string("GET")), body.value("path", std::string("/"))}];
    // Added behind answers still waiting for the same endpoint, not in place of them.
    queue.insert(queue.end(), answers.begin(), answers.end());
  } else if (what == "events") {
    std::string data = body.contains("data") && body["data"].is_string() ? body["data"].get<std::string>()
                       : body.contains("data")                          ? body["data"].dump()
                                                                        : std::string();
    std::string text;
    if (body.contains("event")) text += "event: " + body["event"].get<std::string>() + "\n";
    size_t start = 0;
    while (true) {
      // In an event stream each line of data needs its own prefix: "a\nb" becomes "data: a" and
      // "data: b". On the last line `end` is npos, and substr cuts the oversized length at the end
      // of the text.
      auto end = data.find('\n', start);
      text += "data: " + data.substr(start, end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // The blank line is what tells the client that the event is complete.
    text += "\n";
    std::lock_guard lock(backend.mutex);
    backend.events.push_back(std::move(text));
  } else if (what == "streams/close") {
    std::lock_guard lock(backend.mutex);
    ++backend.close_generation;
  } else if (what == "stream") {
    std::lock_guard lock(backend.mutex);
    backend.heartbeat_ms = body.value("heartbeat_ms", 0);
  } else if (what == "areas") {
    std::lock_guard lock(backend.mutex);
    backend.areas = body;
  } else if (what == "files") {
    ServedFile file;
    if (body.contains("body_base64")) {
      auto bytes = tekura::base64_decode(body["body_base64"].get<std::string>());
      if (!bytes) return "body_base64 inválido";
      file.body = std::move(*bytes);
    } else {
      file.body = body.value("body", std::string());
    }
    file.content_type = body.value("content_type", std::string("application/octet-stream"));
    std::lock_guard lock(backend.mutex);
    // A file already stored at the same path is replaced.
    backend.files[body.value("path", std::string("/"))] = std::move(file);
  } else if (what == "shutdown") {
    send_json(res, 200, {{"ok", true}});
    // A separate thread is needed because the answer is sent after this handler returns.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the answer leave first
      stop_now();
    }).detach();
    return std::nullopt;
  } else {
    return "control desconocido: " + what;
  }
  // Wakes the streams so that a pushed event or a close takes effect without waiting for their
  // next 50 ms check.
  backend.changed.notify_all();
  send_json(res, 200, {{"ok", true}});
  return std::nullopt;
}

[[noreturn]] void stop_now() {
  {
    // Setting the flag under the mutex keeps a waiter from testing it just before the change and
    // then sleeping through the notification.
    std::lock_guard lock(backend.mutex);
    backend.stopping = true;
  }
  backend.changed.notify_all();
  server.stop();
  // _Exit does not flush stdio buffers, so this has to happen first. It also runs no destructors,
  // so threads still using the globals do not see them destroyed.
  std::fflush(stdout);
  std::_Exit(0);
}

void handle_request(const httplib::Request& req, httplib::Response& res) {
  static const std::string control_prefix = "/__control/";
  if (!req.path.starts_with(control_prefix)) return handle_any(req, res);
  // Covers wrongly typed JSON fields, which throw inside `control`. Control requests never pass
  // through `handle_any`, which keeps them out of the recorded list.
  try {
    if (auto problem = control(req.path.substr(control_prefix.size()), req, res))
      send_json(res, 400, {{"error", *problem}});
  } catch (const std::exception& e) {
    send_json(res, 400, {{"error", e.what()}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A trailing `--port` without a number fails this test and ends in the usage message with exit
    // code 2.
    if (arg == "--port" && i + 1 < argc) {
      port = std::stoi(argv[++i]);
    } else {
      std::fprintf(stderr, "uso: fake-backend [--port N]\n");
      return 2;
    }
  }

  // Signals are taken by one thread so the server can be stopped cleanly from outside.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Must precede the creation of any thread, since new threads inherit the mask. An unblocked
  // thread could take the signal and end the process before `sigwait` sees it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the client has closed then returns an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // Event streams and stalled answers each hold a thread for as long as they last.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_keep_alive_max_count(1000);
  server.set_tcp_nodelay(true);  // small answers written in two parts must not wait for delayed ACKs
  server.Get(".*", handle_request);
  server.Post(".*", handle_request);
  server.Put(".*", handle_request);
  server.Delete(".*", handle_request);
  server.Patch(".*", handle_request);

  // The two calls report differently, one with the port and the other with a bool, so both are
  // brought to a port number or -1.
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "fake-backend: no se pudo escuchar en 127.0.0.1\n");
    return 1;
  }
  std::printf("%d\n", bound);
  // Stdout to a pipe is buffered, so without the flush a parent process waiting for the port would
  // not receive it.
  std::fflush(stdout);

  // Stopping must not wait for idle keep-alive connections to time out: end the process once the
  // open streams and stalled answers have been told to finish.
  std::thread([&] {
    int sig = 0;
    // Takes the blocked signals synchronously, so `stop_now` runs as ordinary thread code, free to
    // lock a mutex, which a signal handler is not.
    sigwait(&signals, &sig);
    stop_now();
  }).detach();
  server.listen_after_bind();
  return 0;
}
