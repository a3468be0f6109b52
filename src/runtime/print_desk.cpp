/*
 * Carries a ticket from printer to printer until its owner hears that it printed, failed or was
 * put back. advance() asks the plan for a step and do_step() performs it; a step for another
 * printer goes through post() to that printer's lane, where on_lane() picks the loop up again.
 * Printers that fail go into down_, tickets with nowhere to go into held_, and watch() or a later
 * success empties both through back(). One mutex guards down_, held_ and closing_; it is not
 * recursive, so it is released before any call to an owner, plan_state() or advance().
 */
#include "runtime/print_desk.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/fatal.hpp"
#include "printing/discovery.hpp"
#include "printing/transport.hpp"

namespace tekura {
namespace {

using Clock = std::chrono::steady_clock;

// The key for both the lanes and down_: two mappings that give the same identity share one lane
// and are set aside together.
std::string identity_of(const PrinterMapping& printer) { return printer_identity(printer.printer_name); }

// "30 minutos", "1 minuto", "5 segundos": how long a ticket waited, as the log says it.
std::string wait_text(std::chrono::milliseconds limit) {
  // Rounds part seconds up, so 500 ms reads "1 segundo" and 59,500 ms becomes 60 and reads "1
  // minuto". Whole minutes then drop the rest: 90 s is also "1 minuto".
  auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
  if (seconds >= 60) {
    auto minutes = seconds / 60;
    return fmt::format("{} {}", minutes, minutes == 1 ? "minuto" : "minutos");
  }
  return fmt::format("{} {}", seconds, seconds == 1 ? "segundo" : "segundos");
}

// Turns whichever end the ticket meets into one test outcome: an empty error for success, the
// step's reason for a failure, and a fixed reason when the desk gives the ticket back unprinted.
class TestTicketOwner : public TicketOwner {
 public:
  TestTicketOwner(std::shared_ptr<Channels> channels, TestTicket test) : channels_(std::move(channels)), test_(std::move(test)) {}
  void printed(Ticket&, const PrinterMapping&) override { log_test_outcome(*channels_, test_, {}); }
  void failed(Ticket&, const PrinterMapping&, const Step& step) override {
    log_test_outcome(*channels_, test_, fail(step.reason));
  }
  void put_back(Ticket&) override { log_test_outcome(*channels_, test_, fail("el agente se cerró")); }

 private:
  std::shared_ptr<Channels> channels_;
  TestTicket test_;
};

}  // namespace

// The sink keeps the desk and the channels alive as long as it exists. The target serves as both
// name and address, since a test has no mapping behind it.
TestTicketSink test_ticket_sink(std::shared_ptr<PrintDesk> desk, std::shared_ptr<Channels> channels) {
  return [desk = std::move(desk), channels = std::move(channels)](TestTicket test) {
    auto ticket = std::make_shared<Ticket>();
    ticket->kind = TicketKind::test;
    PrinterMapping printer;
    printer.name = test.target;
    printer.printer_name = test.target;
    printer.buzzer_enabled = test.buzzer;
    ticket->printers = {printer};
    ticket->bytes = test.bytes;
    // Moves `test` away, so it must come after the lines that read its target, buzzer and bytes.
    ticket->owner = std::make_shared<TestTicketOwner>(channels, std::move(test));
    desk->submit(std::move(ticket));
  };
}

// Empty when routing finds no printer. Otherwise the loop passes back what it has already picked
// and stops at the first null from choose_backup. The pointers refer into `candidates`, so the
// mappings are copied out before returning.
std::vector<PrinterMapping> role_printers(const JobTraits& traits, const std::vector<PrinterMapping>& candidates) {
  std::vector<PrinterMapping> out;
  const PrinterMapping* first = choose_printer(traits, candidates);
  if (!first) return out;
  std::vector<const PrinterMapping*> tried{first};
  while (const PrinterMapping* next = choose_backup(traits, candidates, tried)) tried.push_back(next);
  for (const PrinterMapping* p : tried) out.push_back(*p);
  return out;
}

PrintDesk::PrintDesk(std::shared_ptr<Channels> channels, DeskTimings timings)
    : channels_(std::move(channels)), timings_(timings), lanes_(timings.lane_max_waiting) {
  try {
    // Started in the body, once the members that watch() uses are built.
    watcher_ = std::thread([this] { watch(); });
  } catch (const std::system_error& e) {
    fatal_error(std::string("no se pudo crear el hilo que vigila las impresoras: ") + e.what());
  }
}

PrintDesk::~PrintDesk() { close(); }

// Runs once; a later call, such as the destructor's after an explicit close, finds closing_ set
// and returns. The watcher is joined before the lanes close because it may still be advancing
// tickets into them. It must not be called from the watch thread, which cannot join itself.
void PrintDesk::close() {
  std::deque<TicketPtr> held;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
    // Taken in the same lock that sets closing_: from here hold() puts tickets back instead of
    // adding them, so none is left behind in held_.
    held.swap(held_);
  }
  watch_wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  lanes_.close();
  for (auto& ticket : held) ticket->owner->put_back(*ticket);
}

// Matches the owner by address, not by content. The tickets are collected under the lock and put
// back after it, so an owner may call the desk again from put_back().
void PrintDesk::release(const TicketOwner& owner) {
  std::vector<TicketPtr> mine;
  {
    std::lock_guard lock(mutex_);
    for (auto h = held_.begin(); h != held_.end();) {
      if ((*h)->owner.get() == &owner) {
        mine.push_back(std::move(*h));
        h = held_.erase(h);
      } else {
        ++h;
      }
    }
  }
  for (auto& ticket : mine) ticket->owner->put_back(*ticket);
}

void PrintDesk::submit(TicketPtr ticket) {
  // One flag per printer, because note_outcome() writes tried[at] without checking the range.
  ticket->tried.assign(ticket->printers.size(), false);
  // With no printer there is no lane to run on, so the plan is asked only for its wording and the
  // owner fails on the caller's thread. It receives a blank mapping and must cope with an empty
  // printer name.
  if (ticket->printers.empty()) {
    Step none = next_step(plan_state(*ticket));
    PrinterMapping nobody;
    return ticket->owner->failed(*ticket, nobody, none);
  }
  advance(ticket);
}

bool PrintDesk::retry_held(const std::string& key, const std::optional<PrinterMapping>& printer) {
  TicketPtr ticket;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(held_.begin(), held_.end(), [&](const TicketPtr& t) { return t->key == key; });
    if (it == held_.end()) return false;
    // Out of held_ before the lock ends, so neither the watcher nor back() can start the same
    // ticket a second time.
    ticket = std::move(*it);
    held_.erase(it);
  }
  if (printer) ticket->printers = {*printer};
  // The list may just have shrunk to one printer: with `at` still 2 from a list of three, the next
  // look at printers[at] would be out of range. held_since is left alone, so a ticket that has to
  // wait again keeps its first deadline.
  ticket->tried.assign(ticket->printers.size(), false);
  ticket->last = Outcome::none;
  ticket->at = 0;
  ticket->on_lane = no_lane;
  advance(ticket);
  return true;
}

std::vector<std::string> PrintDesk::set_aside_printers() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [identity, down] : down_) names.push_back(down.name);
  return names;
}

bool PrintDesk::sets_aside(const std::string& target) const {
  std::lock_guard lock(mutex_);
  return down_.contains(printer_identity(target));
}

// A copy for the plan to decide on. is_set_aside() locks once per printer, so the caller must not
// hold mutex_, and a printer's state may change as soon as it has been read.
PlanState PrintDesk::plan_state(const Ticket& t) const {
  PlanState s;
  s.kind = t.kind;
  s.label = t.label;
  s.tried = t.tried;
  s.at = t.at;
  s.last = t.last;
  s.detail = t.detail;
  for (const auto& p : t.printers) s.printers.push_back({p.name, is_set_aside(p), p.ignore_status});
  return s;
}

bool PrintDesk::is_set_aside(const PrinterMapping& printer) const {
  std::lock_guard lock(mutex_);
  return down_.contains(identity_of(printer));
}

// Runs the plan's steps on the calling thread until the ticket must go to another printer's lane or
// its journey ends.
void PrintDesk::advance(const TicketPtr& t) {
  for (;;) {
    Step step = next_step(plan_state(*t));
    if (!do_step(t, step)) return;
  }
}

// From here the ticket belongs to that lane: nothing of it is touched on this thread unless the lane
// refused it.
void PrintDesk::post(const TicketPtr& t, size_t printer) {
  // Cleared before posting, since the lane may start the ticket on its own thread before post()
  // even returns. The lambda's copy of the pointer keeps the ticket alive meanwhile.
  t->on_lane = no_lane;
  auto posted = lanes_.post(identity_of(t->printers[printer]), [this, t, printer](bool go) { on_lane(t, printer, go); });
  if (posted == DeliveryLanes::Posted::queued) return;
  if (posted == DeliveryLanes::Posted::closed) return t->owner->put_back(*t);
  // A full lane counts as a failed try of this printer: `at` must name it first so that
  // note_outcome() marks the right flag. The nested advance() then carries the journey on, and the
  // outer loop stops because do_step() returns false after post().
  t->at = printer;
  note_outcome(*t, Outcome::lane_full, "");
  advance(t);
}

void PrintDesk::on_lane(const TicketPtr& t, size_t printer, bool go) {
  // `go` is false when the lane does not want the ticket run. The owner is asked here, when the
  // ticket's turn comes, so one whose sender stopped while it queued is put back unprinted.
  if (!go || !t->owner->active()) {
    t->link.reset();
    return t->owner->put_back(*t);
  }
  t->at = printer;
  t->on_lane = printer;
  // Not touched after this: the ticket may be in another lane or waiting by the time it returns.
  advance(t);
}

// Replaces all four fields, so the text and cause of an earlier failure never stick to a later
// outcome. Call it before tell() and set_aside(), which read them. Only the three outcomes below
// use up the printer; silence or a ready answer leaves it open for the send.
void PrintDesk::note_outcome(Ticket& t, Outcome outcome, std::string detail, const Error* error) {
  t.last = outcome;
  t.detail = std::move(detail);
  t.why = error ? error->message : std::string();
  t.cause = error ? error->kind : Cause::unknown;
  if (outcome == Outcome::status_blocked || outcome == Outcome::send_failed || outcome == Outcome::lane_full)
    t.tried[t.at] = true;
}

// One step; false when the ticket left this thread (another lane, the wait) or its journey ended.
bool PrintDesk::do_step(const TicketPtr& t, const Step& step) {
  Ticket& ticket = *t;
  switch (step.action) {
    case Action::ask_status:
    case Action::send:
      // Every printer's steps run in its own lane, one ticket at a time.
      if (step.printer != ticket.on_lane) {
        post(t, step.printer);
        return false;
      }
      return step.action == Action::ask_status ? ask_status(ticket) : send(ticket);
    case Action::divert:
      send_log(*channels_, LogLevel::Warning, step.text, ticket.why);
      // send() reuses a link it finds, so one left over would carry the bytes to the printer just
      // left. All changes come before post(), after which the ticket may be running elsewhere.
      ticket.link.reset();
      ticket.last = Outcome::none;
      post(t, step.printer);
      return false;
    case Action::hold:
      send_log(*channels_, LogLevel::Warning, step.text);
      ticket.link.reset();
      hold(t);
      return false;
    case Action::give_up:
      ticket.link.reset();
      ticket.owner->failed(ticket, ticket.printers[step.printer], step);
      return false;
    case Action::done:
      ticket.owner->printed(ticket, ticket.printers[step.printer]);
      return false;
  }
  return false;
}

// Marked before the call, so the owner prepares a ticket once however many printers it visits.
// False passes up through do_step() and ends the loop.
bool PrintDesk::start_on(Ticket& t) {
  if (t.prepared) return true;
  t.prepared = true;
  return t.owner->prepare(t, t.printers[t.at]);
}

// After a ready or silent answer the link stays open and send() prints over it; after a blocked or
// unreachable one it is dropped below.
bool PrintDesk::ask_status(Ticket& t) {
  if (!start_on(t)) return false;
  const PrinterMapping& printer = t.printers[t.at];
  t.link.emplace(printer.printer_name, timings_.print_limits, timings_.status_limits);
  PrinterLink::Status status = t.link->status();
  switch (status.state) {
    case PrinterLink::State::ready:
      if (!status.text.empty())
        send_log(*channels_, LogLevel::Warning, fmt::format("Aviso de hardware en {}: {}", printer.name, status.text));
      note_outcome(t, Outcome::status_ready, "");
      tell(t, health_of_status(status.text), status.text);
      back(printer);
      return true;
    case PrinterLink::State::silent:
      note_outcome(t, Outcome::status_silent, "");
      return true;
    case PrinterLink::State::blocked:
      send_log(*channels_, LogLevel::Warning, fmt::format("Aviso de hardware en {}: {}", printer.name, status.text));
      note_outcome(t, Outcome::status_blocked, status.text);
      tell(t, health_of_status(status.text), status.text);
      break;
    case PrinterLink::State::unreachable: {
      Error error(status.text);
      error.kind = status.cause;
      note_outcome(t, Outcome::send_failed, plain_words(error), &error);
      tell(t, PrinterHealth::unreachable, status.text);
      break;
    }
  }
  t.link.reset();
  if (sets_printer_aside(t.last)) set_aside(t);
  return true;
}

bool PrintDesk::send(Ticket& t) {
  if (!start_on(t)) return false;
  const PrinterMapping& printer = t.printers[t.at];
  if (!t.link) t.link.emplace(printer.printer_name, timings_.print_limits, timings_.status_limits);
  // A copy, because the finishing bytes depend on this printer's buzzer setting and a backup must
  // start from the ticket's own bytes.
  std::vector<uint8_t> data = t.bytes;
  if (t.finishing) {
    auto tail = finishing_sequence(printer.buzzer_enabled);
    data.insert(data.end(), tail.begin(), tail.end());
  }
  // Read now, as note_outcome() overwrites `last` further down.
  const bool status_told = t.last == Outcome::status_ready;
  t.owner->send_starts(t, printer);
  PrintResult printed = t.link->send(data, [&] { t.owner->sending(t, printer); });
  t.owner->send_ended(t);
  t.link.reset();
  if (!printed) {
    const Error& error = printed.error();
    std::string plain = plain_words(error);
    // The note that part of the ticket may be out must reach staff in whichever words.
    static constexpr std::string_view kPartOut = "puede haber salido una parte del ticket";
    if (error.kind != Cause::unknown && error.message.find(kPartOut) != std::string::npos)
      plain += fmt::format(" ({})", kPartOut);
    note_outcome(t, Outcome::send_failed, std::move(plain), &error);
    tell(t, PrinterHealth::unreachable, error.message);
    if (sets_printer_aside(t.last)) set_aside(t);
    return true;
  }
  note_outcome(t, Outcome::printed, "");
  // A test ticket goes out whatever the status says: one that printed on a printer reporting a
  // problem suggests its answers are wrong. Otherwise a printer asked nothing is known ready by the
  // ticket it took; one asked has said so already.
  if (t.kind == TicketKind::test && send_test_printed(*channels_, printer.printer_name)) return true;
  if (!status_told) tell(t, PrinterHealth::ready);
  back(printer);
  return true;
}

void PrintDesk::tell(const Ticket& t, PrinterHealth health, std::string detail, std::string backup) {
  const PrinterMapping& printer = t.printers[t.at];
  // The cause is the ticket's last failure, so it accompanies only the two states that stem from
  // one.
  Cause cause = health == PrinterHealth::unreachable || health == PrinterHealth::set_aside ? t.cause : Cause::unknown;
  // A test ticket names its printer by its address; the pages know the mapping's name.
  std::string name = t.kind == TicketKind::test ? std::string() : printer.name;
  send_printer_fact(*channels_,
                    PrinterFact{printer.printer_name, std::move(name), health, std::move(detail), cause, std::move(backup)});
}

// A printer whose failure moves its role's tickets elsewhere: said once, with where they go.
void PrintDesk::set_aside(Ticket& t) {
  const PrinterMapping& printer = t.printers[t.at];
  bool newly = false;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    // Only the first failure makes an entry. Tickets that fail later on the same printer neither
    // push its next check back nor announce it again.
    auto [it, inserted] = down_.try_emplace(identity_of(printer));
    if (inserted) {
      it->second.name = printer.name;
      it->second.target = printer.printer_name;
      it->second.next_check = Clock::now() + timings_.recheck;
      newly = true;
    }
  }
  watch_wake_.notify_all();
  if (!newly || t.kind == TicketKind::drawer || t.kind == TicketKind::test) return;
  // Where the tickets go meanwhile: the next printer of the role the plan would pick.
  PlanState s = plan_state(t);
  // Asked after the entry is in down_ and the failed try is marked, so the plan already passes
  // this printer over. Without a divert there is no destination to announce.
  Step next = next_step(s);
  if (next.action != Action::divert) return;
  {
    std::lock_guard lock(mutex_);
    // Looked up again because the lock was released in between and the printer may have come back.
    if (auto it = down_.find(identity_of(printer)); it != down_.end()) it->second.announced = true;
  }
  send_log(*channels_, LogLevel::Warning,
           fmt::format("{} apartada: {}. Sus pedidos van a {} hasta que vuelva a estar lista.", printer.name, t.detail,
                       t.printers[next.printer].name),
           t.why);
  tell(t, PrinterHealth::set_aside, t.why.empty() ? t.detail : t.why, t.printers[next.printer].name);
}

void PrintDesk::back(const PrinterMapping& printer) { back(identity_of(printer)); }

// A printer ready again: said when its absence was, and every ticket waiting for it goes to it.
void PrintDesk::back(const std::string& identity) {
  std::optional<Down> was;
  std::vector<TicketPtr> released;
  {
    std::lock_guard lock(mutex_);
    auto it = down_.find(identity);
    // A printer that was not set aside has nothing to undo, so every good answer or print can call
    // this.
    if (it == down_.end()) return;
    was = std::move(it->second);
    down_.erase(it);
    for (auto h = held_.begin(); h != held_.end();) {
      const auto& printers = (*h)->printers;
      // Any printer in the ticket's list counts, not just the one it last tried.
      if (std::any_of(printers.begin(), printers.end(), [&](const PrinterMapping& p) { return identity_of(p) == identity; })) {
        released.push_back(std::move(*h));
        h = held_.erase(h);
      } else {
        ++h;
      }
    }
  }
  if (was->announced || !released.empty())
    send_log(*channels_, LogLevel::Success, fmt::format("{} lista de nuevo: vuelve a recibir sus pedidos", was->name));
  send_printer_fact(*channels_, PrinterFact{was->target, was->name, PrinterHealth::ready, "", Cause::unknown, ""});
  // In the order they began to wait, each from the start of its role's list.
  for (auto& ticket : released) {
    // Clearing this gives the ticket a full new hold_limit if it must wait again. `at` can stay,
    // since the list has not changed.
    ticket->held_since.reset();
    ticket->tried.assign(ticket->printers.size(), false);
    ticket->last = Outcome::none;
    ticket->on_lane = no_lane;
    advance(ticket);
  }
}

void PrintDesk::hold(const TicketPtr& t) {
  // Set before the ticket enters held_, because watch() reads it unchecked. The owner is told
  // first too: once in held_, the ticket may be taken by another thread.
  if (!t->held_since) t->held_since = Clock::now();
  t->on_lane = no_lane;
  t->owner->held(*t, t->printers[t->at]);
  {
    std::lock_guard lock(mutex_);
    if (!closing_) {
      held_.push_back(t);
      watch_wake_.notify_all();
      return;
    }
  }
  t->owner->put_back(*t);
}

// Sleeps until a printer set aside is due for a check or a waiting ticket runs out of time; with
// neither, until one appears.
void PrintDesk::watch() {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    if (down_.empty() && held_.empty()) {
      watch_wake_.wait(lock);
      continue;
    }
    auto now = Clock::now();
    auto wake = Clock::time_point::max();
    for (const auto& [identity, down] : down_) wake = std::min(wake, down.next_check);
    // The earliest deadline wins: with a check due in 3 s and a ticket 1 s short of its limit, the
    // sleep is 1 s. After waking, everything is worked out afresh, so an early wake-up does no
    // harm.
    for (const auto& ticket : held_) wake = std::min(wake, *ticket->held_since + timings_.hold_limit);
    if (wake > now) {
      watch_wake_.wait_until(lock, wake);
      continue;
    }
    std::vector<std::pair<std::string, std::string>> due;  // identity, target
    for (auto& [identity, down] : down_) {
      if (down.next_check > now) continue;
      due.emplace_back(identity, down.target);
      // Rescheduled from the start of this round, before the check itself, which may take a while.
      down.next_check = now + timings_.recheck;
    }
    std::vector<TicketPtr> expired;
    for (auto h = held_.begin(); h != held_.end();) {
      if (*(*h)->held_since + timings_.hold_limit <= now) {
        // Moved out under the lock, so a back() later in this same round cannot release a ticket
        // that has already run out of time.
        expired.push_back(std::move(*h));
        h = held_.erase(h);
      } else {
        ++h;
      }
    }
    // The checks talk to printers, and back() and advance() lock mutex_ themselves. Only the local
    // lists are used until the lock is taken again.
    lock.unlock();
    for (const auto& [identity, target] : due) {
      auto problem = check_printer_status(target, timings_.status_limits);
      // No problem, or one that does not block printing, is enough to bring the printer back.
      if (!problem || !status_blocks_printing(*problem)) back(identity);
    }
    for (auto& ticket : expired) {
      const PrinterMapping& printer = ticket->printers[ticket->at];
      ticket->on_lane = no_lane;
      // The text is built from the old detail before note_outcome() replaces it, so the last
      // printer problem stays in brackets after the waiting time, "30 minutos" with the default
      // limit.
      note_outcome(*ticket, Outcome::wait_over,
                   fmt::format("{} no pudo imprimir en {} ({})", printer.name, wait_text(timings_.hold_limit), ticket->detail));
      advance(ticket);
    }
    lock.lock();
  }
}

}  // namespace tekura
