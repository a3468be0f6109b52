// What a run does with its event stream, decided without any I/O: given the time and what just
// happened (the stream opened with a status, an event, a wait that ran out, the stream closed, a
// reconnection wait and sign-in done), the next step. The run (agent_run.cpp) does the I/O and
// reports back; the tests drive this with a clock of their own.
#pragma once

#include <algorithm>
#include <chrono>
#include <string_view>

namespace tekura {

struct StreamTimings {
  std::chrono::milliseconds refetch_tick{10'000};
  // Nothing received (an event or a comment) for this long: the stream is taken for dead, whatever
  // the claim ticks do meanwhile.
  std::chrono::milliseconds silence_limit{45'000};
  // Reconnection waits in whole seconds: 2, 4, 8, 10, 10...; back to the first after a sign-in.
  int first_reconnect_delay = 2;
  int max_reconnect_delay = 10;
};

class StreamPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;

  enum class Action {
    Connect,    // open the stream (after "Conectando al servidor…")
    Live,       // the stream is open: show it as live and claim what is queued (the first tick)
    Refetch,    // the refetch tick: claim queued jobs
    Wait,       // wait for the next event until `until`
    HandleJob,  // a "print_job" event
    Trace,      // an event of no interest to the agent, for the diagnostic trace
    Ignore,     // a "heartbeat": it only proves the stream alive
    Reconnect,  // wait `delay` seconds, sign in again, then report reconnected()
    End,        // the agent was stopped: the run ends
  };
  // Why a stream attempt ended (what the run tells the user before reconnecting).
  enum class Ending { None, Refused, ServerClosed, ReadFailed, Silent };

  struct Step {
    Action action;
    Time until{};       // Wait
    int delay = 0;      // Reconnect, in seconds
    Ending ending = Ending::None;
    bool failed = false;  // Reconnect: the attempt ended with an error
  };

  explicit StreamPolicy(StreamTimings timings = {}) : t_(timings), delay_(timings.first_reconnect_delay) {}

  Step begin(bool running) const { return running ? Step{Action::Connect} : end(); }
  // The answer's status arrived.
  Step opened(Time now, int status, bool running);
  // No answer at all (no token, no connection, the request failed).
  Step connect_failed(bool running) { return reconnect(Ending::Refused, true, running); }
  // After Live, Refetch or an event: the tick if it is due (late ticks are skipped, not made up),
  // else a wait bounded by the tick and the silence limit counted from the last byte received.
  Step next(Time now, bool running);
  // A Wait that ran out with nothing at `now`.
  Step waited(Time now, bool running);
  // What an event calls for; the same on any thread (it depends on nothing that changes).
  static Step event(std::string_view name, bool running);
  // Bytes arrived on the stream (an event, a comment, anything): the silence counts from here.
  void received(Time now) { last_byte_ = std::max(last_byte_, now); }
  // The server ended the stream (failed: reading it failed).
  Step closed(bool failed, bool running) { return reconnect(failed ? Ending::ReadFailed : Ending::ServerClosed, failed, running); }
  // The reconnection wait is over and the run tried to sign in again.
  Step reconnected(bool signed_in, bool running);

  int current_delay() const { return delay_; }

 private:
  static Step end() { return Step{Action::End}; }
  Step reconnect(Ending ending, bool failed, bool running) const;

  StreamTimings t_;
  int delay_;
  Time next_tick_{};
  Time last_byte_{};
};

}  // namespace tekura
