/*
 * Runs each lane's tasks on a thread of its own, started by the first post and kept until close().
 * One mutex guards the map, the queues and the closing flag.
 */
#include "runtime/delivery_lanes.hpp"

#include <vector>

#include "core/fatal.hpp"
#include "platform/system.hpp"

namespace tekura {

DeliveryLanes::Posted DeliveryLanes::post(const std::string& lane, Task task) {
  std::lock_guard lock(mutex_);
  if (closing_) return Posted::closed;
  auto& slot = lanes_[lane];
  if (!slot) {
    slot = std::make_unique<Lane>();
    Lane& created = *slot;
    try {
      // The new thread blocks on mutex_ until post() returns, so it cannot touch the lane while it
      // is being set up.
      created.thread = std::thread([this, &created] {
        platform::set_thread_name("tekura-lane");
        serve(created);
      });
    } catch (const std::system_error& e) {
      fatal_error(std::string("no se pudo crear el hilo de una impresora: ") + e.what());
    }
  }
  // The task being run is not counted: only those that wait behind it.
  if (slot->waiting.size() >= max_waiting_) return Posted::lane_full;
  slot->waiting.push_back(std::move(task));
  slot->wake.notify_one();
  return Posted::queued;
}

void DeliveryLanes::serve(Lane& lane) {
  std::unique_lock lock(mutex_);
  for (;;) {
    lane.wake.wait(lock, [&] { return closing_ || !lane.waiting.empty(); });
    if (lane.waiting.empty()) return;  // closing, nothing left
    Task task = std::move(lane.waiting.front());
    lane.waiting.pop_front();
    // Fixed as the task leaves the queue; a later close() does not change it.
    bool go = !closing_;
    // Released so that other lanes move on and the task itself may call post().
    lock.unlock();
    task(go);
    lock.lock();
  }
}

void DeliveryLanes::close() {
  std::vector<Lane*> lanes;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (auto& [name, lane] : lanes_) {
      lane->wake.notify_all();
      lanes.push_back(lane.get());
    }
  }
  // Joined without the mutex, which serve() needs to drain its queue.
  for (Lane* lane : lanes)
    if (lane->thread.joinable()) lane->thread.join();
}

}  // namespace tekura
