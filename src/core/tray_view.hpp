// What the notification-area icon shows and which desktop notifications go out, as pure rules over
// the agent's facts (the same ones the panel's snapshot serves): the icon's state and tooltip, and
// one notification per printer and problem until it changes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/agent_facts.hpp"

namespace tekura {

enum class TrayLevel : uint8_t {
  ready,      // printing, nothing in the way
  attention,  // it will need someone soon: paper running low, an order waiting
  problem,    // something keeps paper from coming out, an order failed, sign-in refused, no backend
  stopped,    // the agent does not run
};
std::string_view to_string(TrayLevel level);

struct TrayPrinter {
  std::string name;  // as staff know it
  PrinterHealth health = PrinterHealth::ready;
  std::string backup;  // set aside: where its orders go
};

struct FailedOrder {
  std::string key;
  std::string label;  // "#301"
};

struct TrayInput {
  bool running = false;
  ServiceFact service;
  std::vector<TrayPrinter> printers;  // the enabled ones, in list order
  std::vector<FailedOrder> failed;    // orders of the agent's current session that did not print
  size_t waiting_orders = 0;
  int64_t now_ms = 0;
};

struct TrayView {
  TrayLevel level = TrayLevel::stopped;
  std::string tooltip;  // a few words: "Tekura Printer: imprimiendo, 2 impresoras listas"

  bool operator==(const TrayView&) const = default;
};

// How long the stream may be down before the icon calls it a problem: a reconnect is routine.
inline constexpr int64_t kStreamDownProblemMs = 60'000;

TrayView tray_view(const TrayInput& input);

struct Notice {
  std::string title;
  std::string body;

  bool operator==(const Notice&) const = default;
};

// Remembers what was said, so a printer out of paper is told once until its state changes, and
// "all fine again" once after a problem.
class NoticeMemory {
 public:
  // The notices the change from what was last seen to `input` calls for, in order.
  std::vector<Notice> notices_for(const TrayInput& input);

 private:
  std::map<std::string, PrinterHealth> printers_;  // by name: the last state told
  std::optional<ServiceState> service_;
  std::set<std::string> failed_told_;  // keys of failed orders already told, while they stay failed
  bool in_trouble_ = false;
};

}  // namespace tekura
