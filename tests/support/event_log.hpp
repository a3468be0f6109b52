// What the window would receive from the runtime, collected for assertions; and what a virtual
// printer actually printed.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/events.hpp"
#include "virtual_printer.hpp"

namespace tekura::testing {

using namespace std::chrono_literals;

// Collects what the window would receive.
class EventLog {
 public:
  explicit EventLog(Receiver<UiEvent> rx) : thread_([this, rx = std::move(rx)]() mutable {
    while (!stop_) {
      auto event = rx.recv_for(20ms);
      if (!event) continue;
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(*event));
    }
  }) {}
  ~EventLog() {
    stop_ = true;
    thread_.join();
  }
  // Forgets what came so far: the next part of a test looks only at what follows.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (auto* log = std::get_if<LogEvent>(&e)) out.push_back(std::string(to_string(log->level)) + " " + log->message);
    return out;
  }
  std::vector<AgentStatus> statuses() {
    std::lock_guard lock(mutex_);
    std::vector<AgentStatus> out;
    for (const auto& e : events_)
      if (auto* s = std::get_if<AgentStatus>(&e)) out.push_back(*s);
    return out;
  }
  // What the pages were told of printers, orders and the service, in order, as short texts:
  // "printer Cocina set_aside Cocina 2", "job #1 failed Cocina", "service refused".
  std::vector<std::string> facts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (auto* p = std::get_if<PrinterFact>(&e)) {
        std::string text = "printer " + (p->name.empty() ? p->target : p->name) + " " + std::string(to_string(p->health));
        if (!p->backup.empty()) text += " " + p->backup;
        out.push_back(std::move(text));
      } else if (auto* j = std::get_if<JobFact>(&e)) {
        out.push_back("job " + j->order + " " + std::string(to_string(j->outcome)) + " " + j->printer);
      } else if (auto* f = std::get_if<ServiceFact>(&e)) {
        out.push_back("service " + std::string(to_string(f->state)));
      }
    }
    return out;
  }
  bool has_fact(const std::string& fact) {
    auto all = facts();
    return std::find(all.begin(), all.end(), fact) != all.end();
  }
  size_t count_line(const std::string& line) {
    auto all = lines();
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
  }
  bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10), size_t times = 1) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (count_line(line) >= times) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool wait_for_status(AgentStatus status, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto all = statuses();
      if (std::find(all.begin(), all.end(), status) != all.end()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<UiEvent> events_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a printer actually printed: its non-empty connections (scan probes connect and send nothing).
inline std::vector<std::string> printed(const tools::VirtualPrinter& printer) {
  std::vector<std::string> out;
  for (size_t i = 1; i <= printer.tickets(); ++i) {
    auto bytes = printer.ticket(i);
    if (!bytes.empty()) out.emplace_back(bytes.begin(), bytes.end());
  }
  return out;
}

inline bool wait_for_printed(const tools::VirtualPrinter& printer, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (printed(printer).size() < count) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace tekura::testing
