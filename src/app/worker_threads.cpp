#include "app/worker_threads.hpp"

namespace tekura {

WorkerThreads::WorkerThreads(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

WorkerThreads::~WorkerThreads() { stop(); }

void WorkerThreads::post(Task task) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return;  // `task` and what it holds are released outside the lock
  }
  queue_.push_back(std::move(task));
  // An idle thread only counts once it has taken a task, so compare with the whole queue: two
  // quick posts must not both wait for the one thread that was idle.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { loop(); });
  } else {
    ready_.notify_one();
  }
}

void WorkerThreads::stop() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  // threads_ no longer changes once stopping_ is set.
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

void WorkerThreads::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task captured goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace tekura
