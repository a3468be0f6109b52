// The lanes: one printer's queue never holds up another's, and a jammed printer's lane stops taking
// tickets once full instead of growing without end.
#include "runtime/delivery_lanes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tekura {
namespace {

using namespace std::chrono_literals;

TEST(DeliveryLanes, AFullLaneRefusesWhileAnotherStillTakesTickets) {
  DeliveryLanes lanes(2);
  std::promise<void> unjam;
  std::shared_future<void> jammed = unjam.get_future().share();
  std::promise<void> started;
  // The jammed printer's lane: one ticket in hand that does not end, two waiting behind it.
  ASSERT_EQ(lanes.post("a", [&, jammed](bool) {
    started.set_value();
    jammed.wait();
  }),
            DeliveryLanes::Posted::queued);
  started.get_future().wait();
  std::atomic<int> ran_after{0};
  EXPECT_EQ(lanes.post("a", [&](bool go) { ran_after += go ? 1 : 0; }), DeliveryLanes::Posted::queued);
  EXPECT_EQ(lanes.post("a", [&](bool go) { ran_after += go ? 1 : 0; }), DeliveryLanes::Posted::queued);
  EXPECT_EQ(lanes.post("a", [](bool) { ADD_FAILURE() << "a refused task ran"; }), DeliveryLanes::Posted::lane_full);

  // Another printer's lane prints meanwhile.
  std::promise<void> other;
  EXPECT_EQ(lanes.post("b", [&](bool go) {
    if (go) other.set_value();
  }),
            DeliveryLanes::Posted::queued);
  EXPECT_EQ(other.get_future().wait_for(10s), std::future_status::ready);

  // Unjammed, it prints what waited.
  unjam.set_value();
  for (auto until = std::chrono::steady_clock::now() + 10s; ran_after.load() < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ran_after.load(), 2);
  lanes.close();
  EXPECT_EQ(lanes.post("b", [](bool) {}), DeliveryLanes::Posted::closed);
}

}  // namespace
}  // namespace tekura
