// The event-stream policy on a clock of the test's own: no sockets, no sleeping.
#include "runtime/stream_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tekura {
namespace {

using namespace std::chrono_literals;
using Action = StreamPolicy::Action;
using Ending = StreamPolicy::Ending;
const StreamPolicy::Time t0{};

// A policy whose stream opened at t0 and made its first claim (Live).
StreamPolicy live_policy() {
  StreamPolicy p;
  EXPECT_EQ(p.begin(true).action, Action::Connect);
  EXPECT_EQ(p.opened(t0, 200, true).action, Action::Live);
  return p;
}

TEST(StreamPolicy, EachResponseStatus) {
  struct Case {
    int status;
    Action action;
  } cases[] = {{200, Action::Live},      {204, Action::Live},      {299, Action::Live},
               {101, Action::Reconnect}, {301, Action::Reconnect}, {401, Action::Reconnect},
               {404, Action::Reconnect}, {500, Action::Reconnect}, {503, Action::Reconnect}};
  for (const auto& c : cases) {
    StreamPolicy p;
    auto step = p.opened(t0, c.status, true);
    EXPECT_EQ(step.action, c.action) << c.status;
    if (c.action == Action::Reconnect) {
      EXPECT_EQ(step.ending, Ending::Refused) << c.status;  // the reason is not shown
      EXPECT_TRUE(step.failed);
      EXPECT_EQ(step.delay, 2);
    }
  }
}

TEST(StreamPolicy, TheTickComesEveryTenSecondsAndLateTicksAreSkipped) {
  auto p = live_policy();
  // Right after the first claim: wait until the next tick (the silence limit is further away).
  auto step = p.next(t0 + 1s, true);
  EXPECT_EQ(step.action, Action::Wait);
  EXPECT_EQ(step.until, t0 + 10s);
  // The wait runs out at the tick: claim.
  EXPECT_EQ(p.waited(t0 + 10s, true).action, Action::Refetch);
  // The claim took 25 s: one refetch now, the ticks at 20 s and 30 s are not made up.
  EXPECT_EQ(p.next(t0 + 35s, true).action, Action::Refetch);
  step = p.next(t0 + 35s, true);
  EXPECT_EQ(step.action, Action::Wait);
  EXPECT_EQ(step.until, t0 + 40s);
  // An event before the tick is handled, then the wait goes on to the same tick.
  EXPECT_EQ(p.event("print_job", true).action, Action::HandleJob);
  EXPECT_EQ(p.next(t0 + 36s, true).until, t0 + 40s);
  // A tick and an event ready together: the tick first.
  EXPECT_EQ(p.next(t0 + 40s, true).action, Action::Refetch);
}

TEST(StreamPolicy, EventsByName) {
  auto p = live_policy();
  EXPECT_EQ(p.event("print_job", true).action, Action::HandleJob);
  EXPECT_EQ(p.event("heartbeat", true).action, Action::Ignore);
  EXPECT_EQ(p.event("", true).action, Action::Trace);
  EXPECT_EQ(p.event("otro", true).action, Action::Trace);
}

TEST(StreamPolicy, TheSilenceLimitCountsFromTheLastByteReceived) {
  StreamTimings slow_ticks;
  slow_ticks.refetch_tick = 120s;  // ticks rarer than the limit
  StreamPolicy p(slow_ticks);
  ASSERT_EQ(p.opened(t0, 200, true).action, Action::Live);
  auto step = p.next(t0, true);
  ASSERT_EQ(step.action, Action::Wait);
  EXPECT_EQ(step.until, t0 + 45s);
  // Bytes at 30 s (a heartbeat event, or a comment that makes no event) restart the count.
  p.received(t0 + 30s);
  EXPECT_EQ(p.event("heartbeat", true).action, Action::Ignore);
  step = p.next(t0 + 30s, true);
  EXPECT_EQ(step.until, t0 + 75s);
  step = p.waited(t0 + 75s, true);
  EXPECT_EQ(step.action, Action::Reconnect);
  EXPECT_EQ(step.ending, Ending::Silent);
  EXPECT_TRUE(step.failed);

  // The ten-second claim ticks do not keep a silent stream: 45 s after its last byte it is dropped.
  auto q = live_policy();
  auto now = t0;
  for (;;) {
    step = q.next(now, true);
    if (step.action == Action::Wait) {
      now = step.until;
      step = q.waited(now, true);
    }
    if (step.action == Action::Reconnect) break;
    ASSERT_LT(now, t0 + 60s);
  }
  EXPECT_EQ(step.ending, Ending::Silent);
  EXPECT_EQ(now, t0 + 45s);

  // A stream that keeps talking stays open.
  auto r = live_policy();
  for (now = t0; now < t0 + 300s; now += 10s) {
    r.received(now);
    step = r.next(now, true);
    if (step.action == Action::Wait) {
      EXPECT_NE(r.waited(step.until, true).action, Action::Reconnect);
    }
  }
}

TEST(StreamPolicy, HowAStreamEndsAndTheReconnectionWaits) {
  auto p = live_policy();
  auto closed = p.closed(false, true);
  EXPECT_EQ(closed.action, Action::Reconnect);
  EXPECT_EQ(closed.ending, Ending::ServerClosed);
  EXPECT_FALSE(closed.failed);  // a stream the server ended is no error
  auto failed = p.closed(true, true);
  EXPECT_EQ(failed.ending, Ending::ReadFailed);
  EXPECT_TRUE(failed.failed);

  // While the server stays down: 2, 4, 8, 10, 10; a sign-in that works brings back 2.
  StreamPolicy q;
  std::vector<int> waits;
  for (int i = 0; i < 5; ++i) {
    auto step = q.connect_failed(true);
    waits.push_back(step.delay);
    EXPECT_EQ(q.reconnected(false, true).action, Action::Connect);
  }
  EXPECT_EQ(waits, (std::vector<int>{2, 4, 8, 10, 10}));
  q.reconnected(true, true);
  EXPECT_EQ(q.connect_failed(true).delay, 2);
}

TEST(StreamPolicy, StopEndsTheRunAtEachPoint) {
  auto p = live_policy();
  StreamPolicy fresh;
  EXPECT_EQ(fresh.begin(false).action, Action::End);
  EXPECT_EQ(fresh.opened(t0, 200, false).action, Action::End);
  EXPECT_EQ(fresh.opened(t0, 500, false).action, Action::End);
  EXPECT_EQ(fresh.connect_failed(false).action, Action::End);
  EXPECT_EQ(p.next(t0 + 1s, false).action, Action::End);
  EXPECT_EQ(p.next(t0 + 60s, false).action, Action::End);  // even with a tick due
  EXPECT_EQ(p.waited(t0 + 60s, false).action, Action::End);
  EXPECT_EQ(p.event("print_job", false).action, Action::End);
  EXPECT_EQ(p.closed(false, false).action, Action::End);
  EXPECT_EQ(p.closed(true, false).action, Action::End);
  EXPECT_EQ(p.reconnected(true, false).action, Action::End);
}

}  // namespace
}  // namespace tekura
