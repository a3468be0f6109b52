// Delivery lanes: one worker thread per printer, so that a printer's connect, send and delivery
// confirmation only ever delay the tickets for that same printer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tekura {

class DeliveryLanes {
 public:
  // A task learns whether it may do its work; false when the lanes are closing and it should only
  // give back what it holds (a ticket not sent).
  using Task = std::function<void(bool go)>;

  // `max_waiting`: tasks that may wait in one lane behind the one it runs.
  explicit DeliveryLanes(size_t max_waiting) : max_waiting_(max_waiting) {}
  ~DeliveryLanes() { close(); }
  DeliveryLanes(const DeliveryLanes&) = delete;
  DeliveryLanes& operator=(const DeliveryLanes&) = delete;

  enum class Posted { queued, lane_full, closed };
  // Queues `task` behind the earlier tasks of `lane`, starting the lane on its first task. Tasks of
  // one lane run one at a time in the order posted; lanes run side by side. Not queued (the task
  // is not called): the lane already has `max_waiting` tasks waiting, or the lanes are closing.
  Posted post(const std::string& lane, Task task);

  // Lets each lane finish the task it is running, hands every waiting task `false` and joins the
  // threads. Tasks may post to other lanes meanwhile: they are refused.
  void close();

 private:
  struct Lane {
    std::deque<Task> waiting;
    std::condition_variable wake;
    std::thread thread;
  };
  void serve(Lane& lane);

  const size_t max_waiting_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Lane>> lanes_;
  bool closing_ = false;
};

}  // namespace tekura
