#include "runtime/agent_run.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/text.hpp"
#include "config/config.hpp"
#include "config/credentials.hpp"
#include "platform/system.hpp"
#include "printing/discovery.hpp"
#include "runtime/job_worker.hpp"
#include "runtime/print_desk.hpp"
#include "runtime/routing.hpp"
#include "runtime/stream_policy.hpp"

namespace tekura {
namespace {

using Clock = std::chrono::steady_clock;

void log(const RunScope& scope, LogLevel level, std::string message) { send_log(*scope.channels, level, std::move(message)); }

// What staff read of a failure to reach the backend: plain words when the cause is known, the
// agent's own text (never the server's raw answer) otherwise.
std::string plain_backend_words(const Error& error) {
  switch (error.kind) {
    case Cause::refused:
    case Cause::timed_out: return "el servidor no responde";
    case Cause::unreachable: return "la red no llega hasta el servidor";
    case Cause::name_not_found: return "no se encuentra la dirección del servidor";
    case Cause::certificate: return "no se pudo verificar la conexión segura con el servidor (certificado)";
    case Cause::unauthorized: return plain_words(error);
    case Cause::unknown: break;
  }
  if (error.http_status != 0) return fmt::format("el servidor respondió con un error ({})", error.http_status);
  return error.message;
}

// The credentials were turned down: said in plain words, the server's answer kept as the detail.
void tell_sign_in_refused(const RunScope& scope, const Error& error) {
  send_log(*scope.channels, LogLevel::Error, "Error de autenticación: correo o contraseña incorrectos", error.full_text());
  send_service_fact(*scope.channels, ServiceFact{ServiceState::refused, 0, Cause::unauthorized, error.full_text()});
}

// A job without a usable key can be neither printed nor reported: the user hears of it.
void log_unnamed_unreadable(const RunScope& scope, const UnreadableJob& bad) {
  log(scope, LogLevel::Error,
      fmt::format("Pedido {} ilegible y sin impresion_id ni id: {}. No se puede informar a la cola.",
                  order_label(bad.known), bad.reason));
}

// Counts only what reached a live worker: a run that was stopped meanwhile hands nothing on.
// Unreadable jobs go to the worker too, in their place, which reports them failed.
void enqueue_new(const RunScope& scope, const std::vector<ListedJob>& jobs, JobSource source, JobWorker& worker,
                 size_t* sent) {
  for (const auto& listed : jobs) {
    if (!scope.active()) return;
    const auto* bad = std::get_if<UnreadableJob>(&listed);
    const PrintJob& job = bad ? bad->known : std::get<PrintJob>(listed);
    auto key = job_key(job);
    if (!key) {
      if (bad) log_unnamed_unreadable(scope, *bad);
      else spdlog::info("Pedido {} sin impresion_id ni id utilizable: ignorado", order_label(job));
      continue;
    }
    if (scope.state->seen_jobs.is_job_seen(*key)) continue;
    Delivery delivery{job, source};
    if (bad) delivery.unreadable = bad->reason;
    if (worker.take(std::move(delivery)) && sent) ++*sent;
  }
}

// What the stream reader hands the run: the response head, each event, and how the body ended.
struct StreamHead {
  int status;
};
struct StreamEnded {};
// Bytes that made no event (a comment the server sends to keep the stream open).
struct StreamBytes {};
// The run should stop: wakes the wait for the next item.
struct StreamWoken {};
struct StreamFailed {
  std::string message;
  Cause cause = Cause::unknown;
};
using StreamItem = std::variant<StreamHead, SseEvent, StreamEnded, StreamFailed, StreamBytes, StreamWoken>;

// Reads one event-stream response on its own thread, so the run can wait for events, its refetch
// tick and its stop flags at once. `take_job` sees each event first, on the reader's thread: one it
// takes (a job that carries its ticket) goes from the stream to its printer's lane without waking the
// run; the run learns of the bytes from `last_byte` when its wait runs out.
class StreamReader {
 public:
  using TakeJob = std::function<bool(const SseEvent&)>;
  StreamReader(const BackendClient& client, HttpRequest request, std::shared_ptr<StopSignal> stop, TakeJob take_job)
      : stop_(std::move(stop)), take_job_(std::move(take_job)) {
    auto [tx, rx] = make_channel<StreamItem>();
    items_ = std::move(rx);
    waker_ = stop_->add([tx] { tx.send(StreamWoken{}); });
    thread_ = std::thread([this, client, request = std::move(request), tx = std::move(tx)] {
      platform::set_thread_name("tekura-stream");
      SseDecoder decoder;
      StreamHandlers handlers;
      handlers.cancel = &cancel_;
      handlers.on_waker = [this](std::function<void()> wake) {
        std::lock_guard lock(waker_mutex_);
        wake_transfer_ = std::move(wake);
      };
      handlers.on_head = [&](const ResponseHead& head) {
        tx.send(StreamHead{head.status});
        return head.status >= 200 && head.status <= 299 && head.status != 404;
      };
      handlers.on_chunk = [&](std::string_view piece) {
        last_byte_ = Clock::now().time_since_epoch().count();
        auto events = decoder.feed(piece);
        if (events.empty() && !piece.empty()) tx.send(StreamBytes{});
        for (auto& event : events)
          if (!take_job_(event)) tx.send(std::move(event));
        return true;
      };
      auto result = client.http.stream(request, handlers);
      if (result) {
        tx.send(StreamEnded{});
      } else {
        tx.send(StreamFailed{result.error().text, result.error().cause});
      }
    });
  }
  ~StreamReader() {
    stop_->remove(waker_);
    cancel_ = true;
    {
      std::lock_guard lock(waker_mutex_);
      if (wake_transfer_) wake_transfer_();
    }
    thread_.join();
  }

  std::optional<StreamItem> next_for(std::chrono::milliseconds wait) { return items_.recv_for(wait); }
  // When the last bytes arrived (none yet: the epoch).
  Clock::time_point last_byte() const { return Clock::time_point(Clock::duration(last_byte_.load())); }

 private:
  std::shared_ptr<StopSignal> stop_;
  TakeJob take_job_;
  std::atomic<Clock::rep> last_byte_{0};
  uint64_t waker_ = 0;
  std::atomic<bool> cancel_{false};
  // Wakes the transfer to see `cancel_` at once, while it runs (see StreamHandlers::on_waker).
  std::mutex waker_mutex_;
  std::function<void()> wake_transfer_;
  Receiver<StreamItem> items_;
  std::thread thread_;
};

struct RunValues {
  Config config;
  std::string password;
  std::vector<PrinterMapping> candidates;
  std::vector<std::string> roles;
  std::string announce_printer;
};

class AgentRun {
 public:
  AgentRun(const RunScope& scope, const RuntimeServices& services, PrintDesk& desk, ReportLine reports,
           BackendClient client, RunValues values)
      : scope_(scope), services_(services), desk_(desk), reports_(std::move(reports)), client_(std::move(client)),
        v_(std::move(values)) {}

  void run() {
    std::thread heartbeat([this] {
      platform::set_thread_name("tekura-beat");
      run_heartbeat(client_, scope_, services_.timings, v_.config.agent_id, v_.roles, v_.announce_printer);
    });
    for (const auto& candidate : v_.candidates) {
      auto problem = check_printer_status(candidate.printer_name, services_.timings.status_limits);
      send_printer_fact(*scope_.channels, PrinterFact{candidate.printer_name, candidate.name,
                                                      health_of_status(problem.value_or("")), problem.value_or(""),
                                                      Cause::unknown, ""});
      if (problem) log(scope_, LogLevel::Warning, fmt::format("Alerta en {}: {}", candidate.name, *problem));
    }
    jobs_.emplace(client_, v_.candidates, v_.config.agent_id, scope_, desk_, reports_);

    // A run stopped while it checked the printers claims nothing: the backend would hand this agent
    // jobs that no worker is left to print.
    if (scope_.active()) {
      log(scope_, LogLevel::Info, "Consultando cola de pedidos…");
      JobSource source{};
      if (auto waiting = fetch_jobs(client_, *scope_.state, v_.config.agent_id, v_.roles, 10, &source)) {
        size_t sent = 0;
        enqueue_new(scope_, *waiting, source, *jobs_, &sent);
        if (sent > 0) log(scope_, LogLevel::Info, fmt::format("{} pedidos pendientes en cola", sent));
      }
    }

    connection_loop();

    if (!scope_.superseded()) send_event(*scope_.channels, AgentStatus::Disconnected);
    jobs_.reset();
    heartbeat.join();
  }

 private:
  // Drives the stream policy: every decision is the policy's, every wait and request is made here.
  void connection_loop() {
    using Action = StreamPolicy::Action;
    const auto& timings = services_.timings;
    StreamPolicy policy(StreamTimings{timings.refetch_tick, timings.stream_event_bound, timings.first_reconnect_delay,
                                      timings.max_reconnect_delay});
    std::optional<StreamReader> reader;
    std::string event_data;
    Error failure;
    auto step = policy.begin(scope_.active());
    while (step.action != Action::End) {
      switch (step.action) {
        case Action::Connect:
          step = connect(policy, reader);
          break;
        case Action::Live:
          send_event(*scope_.channels, AgentStatus::Sse);
          send_service_fact(*scope_.channels, ServiceFact{ServiceState::live, 0, Cause::unknown, ""});
          log(scope_, LogLevel::Success, "Servicio activo en tiempo real — Modo Zero-Polling");
          [[fallthrough]];
        case Action::Refetch:
          refetch();
          step = policy.next(Clock::now(), scope_.active());
          break;
        case Action::Wait:
          step = wait_for_stream(policy, *reader, step.until, event_data, failure);
          break;
        case Action::HandleJob:
          handle_print_job_event(event_data);
          step = policy.next(Clock::now(), scope_.active());
          break;
        case Action::Trace:
        case Action::Ignore:
          step = policy.next(Clock::now(), scope_.active());
          break;
        case Action::Reconnect:
          reader.reset();
          step = reconnect(policy, step, failure);
          break;
        case Action::End:
          break;
      }
    }
  }

  // Opens the stream and waits for its answer's status (or for Stop).
  StreamPolicy::Step connect(StreamPolicy& policy, std::optional<StreamReader>& reader) {
    log(scope_, LogLevel::Info, "Conectando al servidor…");
    auto token = scope_.state->token();
    if (!token) return policy.connect_failed(scope_.active());
    HttpRequest request;
    request.url = stream_url(client_);
    request.headers = {{"Authorization", "Bearer " + *token},
                       {"Accept", "text/event-stream"},
                       {"Accept-Encoding", "identity"},
                       {"X-No-Compression", "1"},
                       {"Cache-Control", "no-cache"}};
    // The stream has no total deadline (it is meant to stay open for hours), so the wait for its
    // answer gets the same bound as the silence between events.
    request.open_ended = true;
    const auto answer_until = Clock::now() + services_.timings.stream_event_bound;
    reader.emplace(client_, std::move(request), scope_.stop,
                   [this](const SseEvent& event) { return take_from_stream(event); });
    for (;;) {
      if (!scope_.active()) return policy.closed(false, false);
      auto left = std::chrono::ceil<std::chrono::milliseconds>(answer_until - Clock::now());
      if (left.count() <= 0) return policy.connect_failed(scope_.active());
      auto item = reader->next_for(left);
      if (!item || std::holds_alternative<StreamWoken>(*item)) continue;
      if (auto* head = std::get_if<StreamHead>(&*item)) return policy.opened(Clock::now(), head->status, scope_.active());
      return policy.connect_failed(scope_.active());  // failed before any answer
    }
  }

  // Waits until `until` for the stream's next item, looking at the stop flags meanwhile.
  StreamPolicy::Step wait_for_stream(StreamPolicy& policy, StreamReader& reader, StreamPolicy::Time until,
                                     std::string& event_data, Error& failure) {
    for (;;) {
      auto now = Clock::now();
      // Jobs the reader took itself carried bytes too: the silence counts from those.
      policy.received(reader.last_byte());
      if (!scope_.active() || now >= until) return policy.waited(now, scope_.active());
      auto item = reader.next_for(std::chrono::ceil<std::chrono::milliseconds>(until - now));
      if (!item || std::holds_alternative<StreamWoken>(*item)) continue;
      if (std::holds_alternative<StreamBytes>(*item)) {
        policy.received(Clock::now());
        continue;
      }
      if (auto* event = std::get_if<SseEvent>(&*item)) {
        policy.received(Clock::now());
        auto step = policy.event(event->name, scope_.active());
        if (step.action == StreamPolicy::Action::HandleJob) event_data = std::move(event->data);
        if (step.action == StreamPolicy::Action::Trace) spdlog::debug("Evento de control: {}", event->name);
        return step;
      }
      if (auto* failed = std::get_if<StreamFailed>(&*item)) {
        failure = Error(failed->message);
        failure.kind = failed->cause;
        return policy.closed(true, scope_.active());
      }
      if (std::holds_alternative<StreamEnded>(*item)) return policy.closed(false, scope_.active());
    }
  }

  // Says why the stream ended, waits the policy's delay, signs in again.
  StreamPolicy::Step reconnect(StreamPolicy& policy, const StreamPolicy::Step& step, const Error& failure) {
    using Ending = StreamPolicy::Ending;
    if (step.ending == Ending::ServerClosed)
      log(scope_, LogLevel::Warning, "Stream SSE finalizado por el servidor; reconectando…");
    if (step.ending == Ending::ReadFailed)
      send_log(*scope_.channels, LogLevel::Warning,
               fmt::format("Reconectando con el servidor: {}",
                           failure.kind == Cause::unknown ? "la conexión se cortó" : plain_backend_words(failure)),
               failure.message);
    if (step.ending == Ending::Silent)
      log(scope_, LogLevel::Warning, "Heartbeat timeout (45s sin respuesta) — reconectando socket SSE…");
    if (step.failed && scope_.active()) log(scope_, LogLevel::Warning, "Servidor no disponible; reintentando conexión…");
    if (!scope_.active()) return policy.reconnected(false, false);
    send_event(*scope_.channels, AgentStatus::Reconnecting);
    send_service_fact(*scope_.channels, ServiceFact{ServiceState::reconnecting, 0, failure.kind, failure.message});
    log(scope_, LogLevel::Warning, fmt::format("Reconectando en {}s…", step.delay));
    if (!scope_.wait_for(step.delay * services_.timings.reconnect_second)) return policy.reconnected(false, false);
    auto signed_in = login(client_, *scope_.state, v_.config.email, v_.password);
    if (!signed_in && signed_in.error().kind == Cause::unauthorized && scope_.active())
      tell_sign_in_refused(scope_, signed_in.error());
    return policy.reconnected(signed_in.has_value(), scope_.active());
  }

  // On the reader's thread: a job that carries its ticket, for this agent and not seen yet, goes to
  // the worker at once. Anything else (a job to claim, an unreadable one, another event) is the
  // run's, as it comes.
  bool take_from_stream(const SseEvent& event) {
    if (StreamPolicy::event(event.name, scope_.active()).action != StreamPolicy::Action::HandleJob) return false;
    auto listed = parse_listed_job(event.data);
    auto* job = std::get_if<PrintJob>(&listed);
    return job && take_with_ticket(std::move(*job));
  }

  // A readable job that carries its ticket, for this agent and not seen yet, goes to the worker.
  bool take_with_ticket(PrintJob job) {
    auto key = job_key(job);
    if (!key || !job_meant_for_agent(job, v_.roles) || !job.ticket_formateado || scope_.state->seen_jobs.is_job_seen(*key))
      return false;
    log(scope_, LogLevel::Info, fmt::format("Pedido recibido {}", order_label(job)));
    jobs_->take(Delivery{std::move(job), JobSource::stream});
    return true;
  }

  void handle_print_job_event(const std::string& data) {
    auto listed = parse_listed_job(data);
    const auto* bad = std::get_if<UnreadableJob>(&listed);
    const PrintJob& job = bad ? bad->known : std::get<PrintJob>(listed);
    auto key = job_key(job);
    // An unreadable job that names itself and is not another agent's is reported failed in its
    // place; one that names nothing is said and looked for in the queue.
    if (bad && key && job_meant_for_agent(job, v_.roles) && !scope_.state->seen_jobs.is_job_seen(*key)) {
      jobs_->take(Delivery{job, JobSource::stream, bad->reason});
      return;
    }
    if (bad && !key) log_unnamed_unreadable(scope_, *bad);
    if (!bad && take_with_ticket(job)) return;
    log(scope_, LogLevel::Info, "Nuevo pedido en cola de impresión");
    refetch();
  }

  void refetch() { refetch_jobs(client_, scope_, services_.storage, v_.config.agent_id, v_.roles, *jobs_); }

  const RunScope& scope_;
  const RuntimeServices& services_;
  PrintDesk& desk_;
  ReportLine reports_;
  BackendClient client_;
  RunValues v_;
  std::optional<JobWorker> jobs_;
};

}  // namespace

std::string stream_url(const BackendClient& client) {
  std::string base = client.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.size() >= 4 && base.ends_with("/api")) return base + "/print-events/stream";
  return base + "/api/print-events/stream";
}

void run_agent(const RunScope& scope, const RuntimeServices& services, PrintDesk& desk, ReportLine reports) {
  RunValues v;
  v.config = read_config(services.storage);
  v.password = read_password(services.storage).value_or("");
  if (v.config.email.empty() || v.password.empty()) {
    log(scope, LogLevel::Error, "Faltan credenciales");
    send_service_fact(*scope.channels, ServiceFact{ServiceState::stopped, 0, Cause::unknown, "Faltan credenciales"});
    return scope.give_up(AgentStatus::Disconnected);
  }
  v.candidates = run_candidates(v.config);
  if (v.candidates.empty()) {
    log(scope, LogLevel::Error, "No hay impresoras configuradas o activas");
    send_service_fact(*scope.channels,
                      ServiceFact{ServiceState::stopped, 0, Cause::unknown, "No hay impresoras configuradas o activas"});
    return scope.give_up(AgentStatus::Disconnected);
  }
  v.announce_printer = v.candidates.front().printer_name;
  auto client = build_backend_client(v.config.backend_url, services.client_options);
  if (!client) {
    log(scope, LogLevel::Error, fmt::format("HTTP init: {}", client.error().message));
    return scope.give_up(std::nullopt);
  }
  client->http = client->http.with_abort(scope.cancelled);
  log(scope, LogLevel::Info, "Conectando al servidor…");
  if (auto signed_in = login(*client, *scope.state, v.config.email, v.password); !signed_in) {
    if (scope.superseded()) return;  // cut short by the Start that replaced this run
    const Error& error = signed_in.error();
    if (error.kind == Cause::unauthorized) {
      tell_sign_in_refused(scope, error);
    } else {
      send_log(*scope.channels, LogLevel::Error, fmt::format("Error de autenticación: {}", plain_backend_words(error)),
               error.full_text());
      send_service_fact(*scope.channels, ServiceFact{ServiceState::unreachable, 0, error.kind, error.full_text()});
    }
    return scope.give_up(AgentStatus::Error);
  }
  // Stopped or replaced while signing in: nothing to announce, nothing to claim.
  if (!scope.active()) return;
  log(scope, LogLevel::Success, "Sesión iniciada");
  v.roles = agent_roles_for(v.candidates);
  (void)register_agent(*client, *scope.state, "register", v.config.agent_id, v.roles, v.announce_printer);
  AgentRun(scope, services, desk, std::move(reports), std::move(*client), std::move(v)).run();
}

void refetch_jobs(const BackendClient& client, const RunScope& scope, const Storage& storage, const std::string& agent_id,
                  const std::vector<std::string>& roles, JobWorker& jobs) {
  JobSource source{};
  auto fetched = fetch_jobs(client, *scope.state, agent_id, roles, 10, &source);
  if (fetched) return enqueue_new(scope, *fetched, source, jobs, nullptr);
  if (fetched.error().http_status != 401)
    return send_log(*scope.channels, LogLevel::Error, fmt::format("Refetch error: {}", plain_backend_words(fetched.error())),
                    fetched.error().full_text());

  log(scope, LogLevel::Warning, "Sesión expirada detectada en refetch. Intentando re-login...");
  Config config = read_config(storage);
  auto password = read_password(storage);
  if (config.email.empty() || !password || password->empty())
    return log(scope, LogLevel::Error, "No se puede re-autenticar: faltan credenciales configuradas");
  if (auto signed_in = login(client, *scope.state, config.email, *password); !signed_in)
    return send_log(*scope.channels, LogLevel::Error,
                    fmt::format("Re-login falló en refetch: {}", plain_backend_words(signed_in.error())),
                    signed_in.error().full_text());
  log(scope, LogLevel::Success, "Re-autenticación exitosa en refetch. Re-intentando fetch de pedidos...");
  auto again = fetch_jobs(client, *scope.state, agent_id, roles, 10, &source);
  if (!again) return log(scope, LogLevel::Error, fmt::format("Refetch error tras re-login: {}", again.error().message));
  enqueue_new(scope, *again, source, jobs, nullptr);
}

void run_heartbeat(const BackendClient& client, const RunScope& scope, const RuntimeTimings& timings,
                   const std::string& agent_id, const std::vector<std::string>& roles, const std::string& printer) {
  // The first beat is due at once, then one every period.
  while (scope.active()) {
    (void)register_agent(client, *scope.state, "heartbeat", agent_id, roles, printer);
    if (!scope.wait_for(timings.heartbeat_period)) return;
  }
}

}  // namespace tekura
