// The print desk: the only place tickets are printed. Every ticket (an order, a drawer opening, a
// re-print, a test ticket) takes the same journey through the printers' lanes, each step decided by
// the pure plan (runtime/ticket_plan.hpp). A printer that fails is set aside, so the tickets behind
// it go to a backup at once, and a watch thread checks it until it is ready again; a ticket that no
// printer of its role can print waits there until one can.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "core/events.hpp"
#include "printing/printer_link.hpp"
#include "printing/test_ticket.hpp"
#include "runtime/delivery_lanes.hpp"
#include "runtime/routing.hpp"
#include "runtime/ticket_plan.hpp"

namespace tekura {

struct Ticket;

// What a ticket's kind does at the ends of its journey. Called on the lane of the printer concerned
// (or on the watch thread for a wait that ran out), one ticket at a time per lane.
class TicketOwner {
 public:
  virtual ~TicketOwner() = default;
  // False once whoever sent it has stopped: a ticket not yet started is put back, not printed.
  virtual bool active() const { return true; }
  // Before its first step: false when the ticket ended there (its bytes could not be read).
  virtual bool prepare(Ticket&, const PrinterMapping&) { return true; }
  // The send step begins (the printer may still have to be connected to); then, just before the
  // first byte leaves; then the step is over, whether or not a byte left.
  virtual void send_starts(Ticket&, const PrinterMapping&) {}
  virtual void sending(Ticket&, const PrinterMapping&) {}
  virtual void send_ended(Ticket&) {}
  virtual void printed(Ticket& ticket, const PrinterMapping& printer) = 0;
  // The journey ended without paper: `step` has the log line and the reason.
  virtual void failed(Ticket& ticket, const PrinterMapping& printer, const Step& step) = 0;
  // It waits for a printer of its role (the log line is already out).
  virtual void held(Ticket&, const PrinterMapping&) {}
  // The desk closed, or its sender stopped, before it printed.
  virtual void put_back(Ticket&) {}
};

struct Ticket {
  TicketKind kind = TicketKind::order;
  std::string key;    // the job's key (orders, re-prints); empty for test tickets
  std::string label;  // as the log names it
  // The printers of its role in list order, routing's choice first (one for drawers and tests).
  std::vector<PrinterMapping> printers;
  std::vector<uint8_t> bytes;  // what goes out (the finishing sequence is added per printer)
  bool finishing = true;       // false: the bytes go unchanged (drawer openings)
  std::shared_ptr<TicketOwner> owner;

  // The journey so far, the desk's own.
  std::vector<bool> tried;
  size_t at = 0;
  Outcome last = Outcome::none;
  std::string detail;  // in plain words, for the log lines staff read
  std::string why;     // the system's own text behind it, for the diagnostic log
  Cause cause = Cause::unknown;
  bool prepared = false;
  size_t on_lane = static_cast<size_t>(-1);  // the printer whose lane runs it now
  std::optional<PrinterLink> link;
  std::optional<std::chrono::steady_clock::time_point> held_since;
};
using TicketPtr = std::shared_ptr<Ticket>;
inline constexpr size_t no_lane = static_cast<size_t>(-1);

struct DeskTimings {
  PrintLimits print_limits;
  StatusLimits status_limits;
  size_t lane_max_waiting = 2000;
  // How often a printer set aside (or one a ticket waits for) is checked again.
  std::chrono::milliseconds recheck{3'000};
  // How long a ticket waits for a printer of its role before it is reported failed.
  std::chrono::milliseconds hold_limit{30 * 60'000};
};

class PrintDesk {
 public:
  PrintDesk(std::shared_ptr<Channels> channels, DeskTimings timings);
  ~PrintDesk();
  PrintDesk(const PrintDesk&) = delete;
  PrintDesk& operator=(const PrintDesk&) = delete;

  // Starts the ticket's journey in the lane of its first printer.
  void submit(TicketPtr ticket);
  // Each lane finishes the ticket in hand; waiting and held tickets are put back.
  void close();
  // Puts back the tickets of `owner` that wait for a printer: their sender stopped. (Those in a
  // lane are put back when the lane reaches them.)
  void release(const TicketOwner& owner);

  // A ticket waiting for a printer leaves its wait at once, on `printer` alone when given: staff
  // asked. False when no waiting ticket has that key.
  bool retry_held(const std::string& key, const std::optional<PrinterMapping>& printer);

  // Printers set aside now, by name: for the panel and the tests.
  std::vector<std::string> set_aside_printers() const;
  bool sets_aside(const std::string& target) const;

 private:
  struct Down {
    std::string name, target;
    std::chrono::steady_clock::time_point next_check;
    bool announced = false;  // its set-aside line went out, so its return is told too
  };

  void post(const TicketPtr& ticket, size_t printer);
  void advance(const TicketPtr& ticket);
  void on_lane(const TicketPtr& ticket, size_t printer, bool go);
  bool do_step(const TicketPtr& ticket, const Step& step);
  bool start_on(Ticket& ticket);
  bool ask_status(Ticket& ticket);
  bool send(Ticket& ticket);
  static void note_outcome(Ticket& ticket, Outcome outcome, std::string detail, const Error* error = nullptr);
  void tell(const Ticket& ticket, PrinterHealth health, std::string detail = {}, std::string backup = {});
  PlanState plan_state(const Ticket& ticket) const;
  bool is_set_aside(const PrinterMapping& printer) const;
  void set_aside(Ticket& ticket);
  void back(const PrinterMapping& printer);
  void back(const std::string& identity);
  void hold(const TicketPtr& ticket);
  void watch();

  std::shared_ptr<Channels> channels_;
  DeskTimings timings_;
  DeliveryLanes lanes_;
  mutable std::mutex mutex_;
  std::condition_variable watch_wake_;
  std::map<std::string, Down> down_;  // by printer identity
  std::deque<TicketPtr> held_;
  bool closing_ = false;
  std::thread watcher_;
};

// Test tickets into their printer's lane: they never move and never wait, and end with their own line.
TestTicketSink test_ticket_sink(std::shared_ptr<PrintDesk> desk, std::shared_ptr<Channels> channels);

// The printers of a ticket's role in the order they are tried: routing's choice, then its backups.
std::vector<PrinterMapping> role_printers(const JobTraits& traits, const std::vector<PrinterMapping>& candidates);

}  // namespace tekura
