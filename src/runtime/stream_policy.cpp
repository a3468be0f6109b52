#include "runtime/stream_policy.hpp"

#include <algorithm>

namespace tekura {

StreamPolicy::Step StreamPolicy::opened(Time now, int status, bool running) {
  // 404 included: a backend without the stream is not live, whatever else it says.
  if (status < 200 || status > 299) return reconnect(Ending::Refused, true, running);
  if (!running) return end();
  next_tick_ = now + t_.refetch_tick;  // the first tick is the claim that Live makes
  last_byte_ = now;
  return Step{Action::Live};
}

StreamPolicy::Step StreamPolicy::next(Time now, bool running) {
  if (!running) return end();
  if (now >= next_tick_) {
    while (next_tick_ <= now) next_tick_ += t_.refetch_tick;
    return Step{Action::Refetch};
  }
  // A claim tick proves nothing about the stream: only what it sends moves the silence limit.
  return Step{Action::Wait, std::min(next_tick_, last_byte_ + t_.silence_limit)};
}

StreamPolicy::Step StreamPolicy::waited(Time now, bool running) {
  if (!running) return end();
  if (now >= last_byte_ + t_.silence_limit) return reconnect(Ending::Silent, true, running);
  return next(now, running);
}

StreamPolicy::Step StreamPolicy::event(std::string_view name, bool running) {
  if (!running) return end();
  if (name == "print_job") return Step{Action::HandleJob};
  if (name == "heartbeat") return Step{Action::Ignore};
  return Step{Action::Trace};
}

StreamPolicy::Step StreamPolicy::reconnect(Ending ending, bool failed, bool running) const {
  if (!running) return end();
  return Step{Action::Reconnect, {}, delay_, ending, failed};
}

StreamPolicy::Step StreamPolicy::reconnected(bool signed_in, bool running) {
  delay_ = signed_in ? t_.first_reconnect_delay : std::min(delay_ * 2, t_.max_reconnect_delay);
  return begin(running);
}

}  // namespace tekura
