// Threads that run the panel's commands away from the server's network thread: with one thread,
// tasks run one at a time in the order posted; with more, concurrently.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tekura {

class WorkerThreads {
 public:
  using Task = std::move_only_function<void()>;

  // Threads start on demand, up to `max_threads`, and stay for reuse until stop(); tasks beyond
  // that wait their turn in posting order.
  explicit WorkerThreads(size_t max_threads);
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // After stop() the task is dropped without running.
  void post(Task task);
  // Drops the tasks that have not started and waits for the running ones.
  void stop();

 private:
  void loop();

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tekura
