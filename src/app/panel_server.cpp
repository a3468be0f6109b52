#include "app/panel_server.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <spdlog/spdlog.h>

namespace tekura {

std::string make_panel_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no entropy for the panel token");
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

GateVerdict check_gate(std::string_view host, std::string_view origin, bool has_origin, std::string_view token,
                       bool has_token, uint16_t port, std::string_view expected_token, bool needs_token) {
  // A page from another site can reach 127.0.0.1 (or rebind its own name to it): only our own
  // Host and Origin are served, and commands also need the per-process token.
  std::string p = std::to_string(port);
  if (host != "127.0.0.1:" + p && host != "localhost:" + p) return GateVerdict::ForeignHost;
  if (has_origin && origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p)
    return GateVerdict::ForeignOrigin;
  if (!needs_token) return GateVerdict::Allowed;
  if (!has_token) return GateVerdict::MissingToken;
  if (token.size() != expected_token.size() || CRYPTO_memcmp(token.data(), expected_token.data(), token.size()) != 0)
    return GateVerdict::WrongToken;
  return GateVerdict::Allowed;
}

namespace {

// Runs main-thread commands one at a time, strictly in the order they arrive.
class SerialWorker {
 public:
  SerialWorker() : thread_([this] { loop(); }) {}
  ~SerialWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    thread_.join();
  }
  template <typename F>
  auto run(F task) -> decltype(task()) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back([&packaged] { packaged(); });
    }
    ready_.notify_one();
    return result.get();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// One connected event-stream page.
struct Subscriber {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> frames;
  bool closed = false;
};

std::string sse_frame(const WindowEvent& event) {
  // dump() escapes line breaks, so the payload always fits one data line.
  return fmt::format("event: {}\ndata: {}\n\n", event.name, event.payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

void answer_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

}  // namespace

struct PanelServer::Impl {
  CommandContext context;
  const PageSet& pages;
  std::string token;
  httplib::Server server;
  std::thread listener;
  uint16_t port = 0;
  SerialWorker main_commands;

  std::mutex subscribers_mutex;
  std::list<std::shared_ptr<Subscriber>> subscribers;
  std::atomic<bool> stopping{false};

  Impl(CommandContext ctx, const PageSet& p, std::string t) : context(std::move(ctx)), pages(p), token(std::move(t)) {}

  void install_routes() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      bool is_ipc = req.path.starts_with("/ipc/");
      bool has_token = req.has_header("X-Tekura-Token");
      std::string presented = req.get_header_value("X-Tekura-Token");
      if (!has_token && req.path == "/ipc/events" && req.has_param("token")) {
        has_token = true;
        presented = req.get_param_value("token");
      }
      auto verdict = check_gate(req.get_header_value("Host"), req.get_header_value("Origin"), req.has_header("Origin"),
                                presented, has_token, port, token, is_ipc);
      switch (verdict) {
        case GateVerdict::Allowed:
          return httplib::Server::HandlerResponse::Unhandled;
        case GateVerdict::ForeignHost:
          answer_json(res, 403, fmt::format("Host no permitido: use http://127.0.0.1:{}", port));
          break;
        case GateVerdict::ForeignOrigin:
          answer_json(res, 403, "Origen no permitido: solo el panel de este programa puede usar esta dirección");
          break;
        case GateVerdict::MissingToken:
          answer_json(res, 401, "Falta el token del panel (cabecera X-Tekura-Token)");
          break;
        case GateVerdict::WrongToken:
          answer_json(res, 401, "Token del panel no válido");
          break;
      }
      return httplib::Server::HandlerResponse::Handled;
    });

    server.Post(R"(/ipc/invoke/([A-Za-z0-9_\-]+))", [this](const httplib::Request& req, httplib::Response& res) {
      const CommandSpec* entry = find_command(req.matches[1].str());
      spdlog::debug("Comando del panel: {}", req.matches[1].str());
      if (!entry) return answer_json(res, 404, fmt::format("Comando desconocido: {}", req.matches[1].str()));
      json args = json::object();
      if (!req.body.empty()) {
        args = json::parse(req.body, nullptr, false);
        if (args.is_discarded()) return answer_json(res, 400, "Los argumentos no son JSON válido");
      }
      CommandResult result = entry->runs_on == RunsOn::Main
                                 ? main_commands.run([&] { return run_command(*entry, context, args); })
                                 : run_command(*entry, context, args);
      if (result) return answer_json(res, 200, *result);
      answer_json(res, 400, json(result.error()));
    });

    server.Get("/ipc/events", [this](const httplib::Request&, httplib::Response& res) {
      auto subscriber = std::make_shared<Subscriber>();
      {
        std::lock_guard lock(subscribers_mutex);
        subscribers.push_back(subscriber);
      }
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, subscriber](size_t, httplib::DataSink& sink) {
            std::unique_lock lock(subscriber->mutex);
            // The periodic comment lets a vanished page be noticed and dropped.
            if (!subscriber->ready.wait_for(lock, std::chrono::seconds(15),
                                            [&] { return subscriber->closed || !subscriber->frames.empty(); })) {
              lock.unlock();
              return sink.write(": keep-alive\n\n", 14);
            }
            if (subscriber->closed) {
              sink.done();
              return true;
            }
            std::deque<std::string> frames;
            frames.swap(subscriber->frames);
            lock.unlock();
            for (const auto& frame : frames)
              if (!sink.write(frame.data(), frame.size())) return false;
            return true;
          },
          [this, subscriber](bool) {
            std::lock_guard lock(subscribers_mutex);
            subscribers.remove(subscriber);
          });
    });

    server.Get(R"(/(?!ipc/).*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto page = pages.serve(req.path);
      if (!page) {
        res.status = 500;
        res.set_content("Panel no disponible", "text/plain; charset=utf-8");
        return;
      }
      res.set_header("Cache-Control", "no-cache");
      res.set_content(std::move(page->body), page->content_type);
    });
  }

  void broadcast(const WindowEvent& event) {
    std::string frame = sse_frame(event);
    std::lock_guard lock(subscribers_mutex);
    for (auto& s : subscribers) {
      {
        std::lock_guard sl(s->mutex);
        s->frames.push_back(frame);
      }
      s->ready.notify_one();
    }
  }

  void close_subscribers() {
    std::lock_guard lock(subscribers_mutex);
    for (auto& s : subscribers) {
      {
        std::lock_guard sl(s->mutex);
        s->closed = true;
      }
      s->ready.notify_all();
    }
  }
};

PanelServer::PanelServer(CommandContext context, const PageSet& pages, std::string token)
    : impl_(std::make_unique<Impl>(std::move(context), pages, std::move(token))) {
  impl_->install_routes();
}

PanelServer::~PanelServer() { stop(); }

Result<uint16_t> PanelServer::start(uint16_t port) {
  auto& s = impl_->server;
  int bound = port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return fail(fmt::format("no se pudo abrir el panel en 127.0.0.1:{}", port));
  impl_->port = static_cast<uint16_t>(bound);
  impl_->listener = std::thread([this] { impl_->server.listen_after_bind(); });
  for (int waited = 0; waited < 5000 && !s.is_running(); ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!s.is_running()) {
    stop();
    return fail(fmt::format("el panel no arrancó en 127.0.0.1:{}", impl_->port));
  }
  return impl_->port;
}

void PanelServer::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  impl_->close_subscribers();
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

void PanelServer::broadcast(const WindowEvent& event) { impl_->broadcast(event); }
uint16_t PanelServer::port() const { return impl_->port; }
const std::string& PanelServer::token() const { return impl_->token; }
std::string PanelServer::panel_url() const { return fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->token); }

}  // namespace tekura
