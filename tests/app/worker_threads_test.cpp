// The threads commands run on: one at a time in order for main commands, together for the rest.
#include "app/worker_threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tekura {
namespace {

using namespace std::chrono_literals;

// Waits until `count` parties have arrived, or gives up after a while.
class Gathering {
 public:
  explicit Gathering(int count) : count_(count) {}
  bool arrive_and_wait(std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex_);
    ++arrived_;
    all_.notify_all();
    return all_.wait_for(lock, limit, [&] { return arrived_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int count_;
  int arrived_ = 0;
};

TEST(WorkerThreads, OneThreadRunsTasksOneAtATimeInTheOrderPosted) {
  WorkerThreads serial(1);
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> inside{0}, most_inside{0};
  Gathering finished(51);
  for (int i = 0; i < 50; ++i)
    serial.post([&, i] {
      most_inside = std::max(most_inside.load(), ++inside);
      std::this_thread::sleep_for(100us);
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --inside;
      finished.arrive_and_wait(0ms);
    });
  finished.arrive_and_wait();
  serial.stop();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(most_inside, 1);
}

TEST(WorkerThreads, SeveralThreadsRunQuicklyPostedTasksTogether) {
  // Posted back to back while one thread sits idle, before it has taken any of them: each must
  // still get a thread of its own.
  WorkerThreads pool(4);
  std::atomic<int> met{0}, done{0};
  pool.post([&] { ++done; });
  while (done < 1) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // back to waiting for work
  done = 0;
  Gathering together(4);
  for (int i = 0; i < 4; ++i)
    pool.post([&] {
      met += together.arrive_and_wait() ? 1 : 0;
      ++done;
    });
  for (auto deadline = std::chrono::steady_clock::now() + 10s; done < 4 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  pool.stop();
  EXPECT_EQ(met, 4);
}

TEST(WorkerThreads, StopWaitsForTheRunningTaskAndDropsTheRest) {
  WorkerThreads serial(1);
  std::atomic<bool> release{false}, first_done{false}, second_ran{false};
  Gathering started(2);
  serial.post([&] {
    started.arrive_and_wait();
    while (!release) std::this_thread::sleep_for(1ms);
    first_done = true;
  });
  serial.post([&] { second_ran = true; });
  started.arrive_and_wait();
  std::thread stopper([&] { serial.stop(); });
  std::this_thread::sleep_for(20ms);
  release = true;
  stopper.join();
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second_ran);
  serial.post([&] { second_ran = true; });  // after stop: dropped, never run
  EXPECT_FALSE(second_ran);
}

}  // namespace
}  // namespace tekura
