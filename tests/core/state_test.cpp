/*
 * Exercises the state that threads share: a bounded memory of job keys, and the channels that
 * carry commands and events. A key is accepted the first time it is marked and refused while it is
 * remembered, with the oldest dropped at the limit. The last test runs the event forwarder on its
 * own thread until its sender is gone.
 */
#include "core/state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/events.hpp"

namespace tekura {
namespace {

TEST(JobMemory, RemembersOnceAndEvictsTheOldestPastTheLimit) {
  JobMemory memory;
  EXPECT_TRUE(memory.mark_job_seen("job-0"));
  EXPECT_FALSE(memory.mark_job_seen("job-0"));
  // With job-0 this makes 2001 keys, one more than the default limit, so exactly one has to go.
  for (int i = 1; i <= 2000; ++i) ASSERT_TRUE(memory.mark_job_seen("job-" + std::to_string(i)));
  EXPECT_EQ(memory.size(), 2000u);
  EXPECT_FALSE(memory.is_job_seen("job-0"));  // the 2001st evicted the first
  EXPECT_TRUE(memory.is_job_seen("job-1"));
  EXPECT_TRUE(memory.is_job_seen("job-2000"));
}

TEST(JobMemory, ForgetRemovesTheKeyAndKeepsTheOrderOfTheRest) {
  JobMemory memory(3);
  memory.mark_job_seen("a");
  memory.mark_job_seen("b");
  memory.mark_job_seen("c");
  memory.forget_job("b");
  memory.forget_job("never-seen");  // changes nothing
  EXPECT_TRUE(memory.mark_job_seen("b"));  // now newest: order a, c, b
  EXPECT_TRUE(memory.mark_job_seen("d"));  // evicts a, not c
  EXPECT_FALSE(memory.is_job_seen("a"));
  EXPECT_TRUE(memory.is_job_seen("c"));
  // Had the forgotten b left its old place behind (a, b, c, b), this mark would drop b and keep c.
  EXPECT_TRUE(memory.mark_job_seen("e"));  // evicts c
  EXPECT_FALSE(memory.is_job_seen("c"));
  EXPECT_TRUE(memory.is_job_seen("b"));
}

TEST(JobMemory, ConcurrentMarksAcceptEachKeyExactlyOnce) {
  JobMemory memory;
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  // Four threads race for the same 500 keys. If looking up and inserting were separate steps, two
  // threads could both win a key and the count would pass 500.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        if (memory.mark_job_seen(fmt::format("k{}", i))) ++accepted;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 500);
}

TEST(Channels, ReceiversAreTakenOnceAndSendsFailOnlyWithoutAReceiver) {
  Channels channels;
  auto commands = channels.take_commands_rx();
  ASSERT_TRUE(commands.has_value());
  EXPECT_FALSE(channels.take_commands_rx().has_value());

  ASSERT_TRUE(send_command(channels, AgentCommand::Start));
  ASSERT_TRUE(send_command(channels, AgentCommand::Stop));
  EXPECT_EQ(commands->try_recv(), AgentCommand::Start);
  EXPECT_EQ(commands->try_recv(), AgentCommand::Stop);
  // Destroying the receiver closes the channel, so the next send has to report an error.
  commands.reset();
  auto closed = send_command(channels, AgentCommand::Start);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "channel closed");

  auto events = channels.take_events_rx();
  EXPECT_TRUE(events.is_open());
  EXPECT_FALSE(channels.take_events_rx().is_open());
  send_log(channels, LogLevel::Info, "hola");
  ASSERT_TRUE(events.try_recv().has_value());
  events.close();
  send_log(channels, LogLevel::Info, "nadie escucha");  // dropped without a word
}

TEST(Channels, ForwarderEmitsInOrderAndEndsWhenSendersAreGone) {
  auto [tx, rx] = make_channel<UiEvent>();
  tx.send(AgentStatus::Connecting);
  tx.send(StatsEvent{3, 1});
  std::vector<std::string> seen;
  // The lambda is mutable because the receiver it owns is moved out again into the forwarder.
  std::thread forwarder([&, receiver = std::move(rx)]() mutable {
    run_event_forwarder(std::move(receiver), [&](const WindowEvent& e) {
      seen.push_back(e.name + " " + e.payload.dump());
      // Thrown after the event is recorded; update_error arriving later proves the loop survived.
      if (e.name == "stats") throw std::runtime_error("page gone");  // ignored
    });
  });
  tx.send(UpdateErrorEvent{"sin red"});
  // Drops the only sender. Without this the forwarder would keep waiting and join would never
  // return.
  tx = Sender<UiEvent>();
  forwarder.join();
  EXPECT_EQ(seen, (std::vector<std::string>{R"(status "Connecting")", R"(stats {"printed":3,"errors":1,"since_ms":0})",
                                            R"(update_error "sin red")"}));
}

}  // namespace
}  // namespace tekura
