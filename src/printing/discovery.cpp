#include "printing/discovery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "build_settings.hpp"
#include "common/text.hpp"
#include "core/agent_facts.hpp"
#include "platform/tcp.hpp"
#include "printing/escpos_status.hpp"
#include "printing/transport.hpp"

namespace tekura {

json to_json(const DiscoveredPrinter& printer) {
  json out = json::object();
  out["ip"] = printer.ip;
  out["port"] = printer.port;
  return out;
}

std::vector<std::string> list_printers(platform::Spooler& spooler) {
  return spooler.enumerate().value_or(std::vector<std::string>{});
}

std::vector<std::string> list_printers() { return list_printers(platform::system_spooler()); }

std::optional<std::string> check_printer_status(std::string_view target, const StatusLimits& limits) {
  if (is_network_target(target)) return probe_tcp_printer(target, limits);
  return spooler_printer_problems(std::string(target));
}

namespace {

// Asks one request at a time: each answer is then known to belong to its request (a printer's own
// stack may hold back a second small answer until ours is acknowledged, so asking several at once
// can cost a delayed acknowledgement each), and a printer that ignores the first one is not kept
// waiting for more. The first answer says whether the printer is offline; only then are the two
// that say why worth their round trips. The roll sensor is always read: a roll running low does not
// take a printer offline.
StatusAnswers ask_status(platform::TcpStream& stream, std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  StatusAnswers answers;
  // A zero send timeout would mean none at all.
  if (limit.count() <= 0) return answers;
  (void)stream.set_no_delay();
  (void)stream.set_send_timeout(limit);
  // False once silence, a close or a reset ended the questions: what came so far is what we know.
  auto ask = [&](int n) {
    if (!stream.send_all(status_request(n))) return false;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      uint8_t byte = 0;
      auto got = stream.receive({&byte, 1}, left);
      if (!got || *got == 0) return false;
      // Other back-channel bytes (automatic status blocks) may come first; skip them.
      if (is_status_answer(byte)) {
        answers[static_cast<size_t>(n - 1)] = byte;
        return true;
      }
    }
  };
  if (!ask(1)) return answers;
  const bool offline = (*answers[0] & status_offline_bit) != 0;
  if (offline && (!ask(2) || !ask(3))) return answers;
  (void)ask(4);
  return answers;
}

// Network printers found not to answer status requests, with when that finding runs out.
class SilentPrinters {
 public:
  bool remembered(const std::string& addr) {
    std::lock_guard lock(mutex_);
    auto it = until_.find(addr);
    if (it == until_.end()) return false;
    if (std::chrono::steady_clock::now() < it->second) return true;
    until_.erase(it);
    return false;
  }
  void remember(const std::string& addr, std::chrono::milliseconds how_long) {
    std::lock_guard lock(mutex_);
    until_[addr] = std::chrono::steady_clock::now() + how_long;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> until_;
};

SilentPrinters& silent_printers() {
  static SilentPrinters instance;
  return instance;
}

}  // namespace

bool remembered_silent(const std::string& address, const StatusLimits& limits) {
  return limits.remember_silence.count() > 0 && silent_printers().remembered(address);
}

StatusReply ask_printer_status(platform::TcpStream& stream, const std::string& address, const StatusLimits& limits) {
  const bool remembering = limits.remember_silence.count() > 0;
  if (remembering && silent_printers().remembered(address)) return {};
  auto answers = ask_status(stream, limits.answers);
  bool answered = std::any_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });
  if (remembering && !answered) silent_printers().remember(address, limits.remember_silence);
  return {status_problem_text(answers), answered};
}

std::optional<std::string> probe_tcp_printer(std::string_view target, const StatusLimits& limits) {
  std::string addr = normalize_network_address(target);
  auto endpoints = platform::resolve_endpoints(addr);
  if (!endpoints) return fmt::format("Error resolviendo host '{}': {}", addr, endpoints.error().message);
  if (endpoints->empty()) return fmt::format("Dirección inválida: {}", addr);
  auto stream = platform::tcp_connect(endpoints->front(), limits.connect);
  if (!stream) {
    // Staff read this beside the printer's name: plain words when the system says why.
    if (stream.error().kind == Cause::unknown) return fmt::format("No responde en {}: {}", addr, stream.error().message);
    std::string words = plain_words(stream.error());
    words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
    return words;
  }
  return ask_printer_status(*stream, addr, limits).problem;
}

bool status_blocks_printing(std::string_view problem) {
  static constexpr std::string_view kStillPrints[] = {"Papel por acabarse", "Alimentando papel"};
  // Problems are joined by ", " in a fixed order.
  while (!problem.empty()) {
    auto comma = problem.find(", ");
    std::string_view part = trim(problem.substr(0, comma));
    if (std::find(std::begin(kStillPrints), std::end(kStillPrints), part) == std::end(kStillPrints)) return true;
    problem = comma == std::string_view::npos ? std::string_view{} : problem.substr(comma + 2);
  }
  return false;
}

std::string printer_problem_text(uint32_t bits) {
  namespace st = platform::printer_status;
  static const std::string paused = fmt::format("Pausada en {}", platform::spooler_name());
  const std::array<std::pair<uint32_t, std::string_view>, 6> texts{{
      {st::paper_out, "Sin papel"},
      {st::offline, "Fuera de línea / Desconectada"},
      {st::door_open, "Tapa abierta"},
      {st::paused, paused},
      {st::error, "Estado de Error"},
      {st::paper_jam, "Atasco de papel"},
  }};
  std::string out;
  for (auto [bit, text] : texts) {
    if ((bits & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

std::optional<std::string> spooler_printer_problems(platform::Spooler& spooler, const std::string& name) {
  auto printer = spooler.open(name);
  if (!printer) return fmt::format("No se pudo abrir la impresora en {}", platform::spooler_name());
  // A state that cannot be read counts as ready: the print itself will tell.
  auto bits = (*printer)->status();
  if (!bits) return std::nullopt;
  std::string text = printer_problem_text(*bits);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> spooler_printer_problems(const std::string& name) {
  return spooler_printer_problems(platform::system_spooler(), name);
}

std::vector<std::string> scan_prefixes(const std::optional<std::string>& env_override,
                                       const std::optional<std::string>& own_ipv4) {
  auto split = [](std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string item = trimmed(list.substr(0, comma));
      if (!item.empty() && std::find(out.begin(), out.end(), item) == out.end()) out.push_back(std::move(item));
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return out;
  };
  if (env_override) return split(*env_override);

  std::vector<std::string> prefixes;
  if (own_ipv4) {
    auto last_dot = own_ipv4->rfind('.');
    if (last_dot != std::string::npos && platform::is_ip_address(*own_ipv4) &&
        own_ipv4->find(':') == std::string::npos) {
      prefixes.push_back(own_ipv4->substr(0, last_dot));
    }
  }
  for (auto& fixed : split(build::scan_fixed_prefixes)) {
    if (std::find(prefixes.begin(), prefixes.end(), fixed) == prefixes.end()) prefixes.push_back(fixed);
  }
  return prefixes;
}

std::vector<DiscoveredPrinter> scan_prefixes_for_printers(const std::vector<std::string>& prefixes, uint16_t port,
                                                          std::chrono::milliseconds timeout, size_t max_open) {
  constexpr int hosts = 254;
  std::vector<platform::IpEndpoint> endpoints;
  endpoints.reserve(prefixes.size() * hosts);
  for (const auto& prefix : prefixes) {
    for (int h = 1; h <= hosts; ++h) endpoints.push_back({fmt::format("{}.{}", prefix, h), port});
  }
  auto open = platform::probe_endpoints(endpoints, timeout, max_open);
  std::vector<DiscoveredPrinter> found;
  for (size_t p = 0; p < prefixes.size() && found.empty(); ++p) {
    for (size_t h = 0; h < hosts; ++h) {
      size_t i = p * hosts + h;
      if (open[i]) found.push_back({endpoints[i].ip, port});
    }
  }
  return found;
}

std::vector<DiscoveredPrinter> scan_network_printers() {
  std::optional<std::string> env_override;
  if (const char* value = std::getenv(scan_prefixes_env)) env_override = value;
  std::optional<std::string> own;
  if (!env_override) own = platform::own_ipv4_towards(build::route_probe_address);
  return scan_prefixes_for_printers(scan_prefixes(env_override, own), default_printer_port);
}

}  // namespace tekura
