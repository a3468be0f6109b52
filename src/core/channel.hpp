// Unbounded multi-producer, single-consumer channel with take-once receivers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tekura {

// The state both ends share; mutex_ guards the queue, the sender count and the receiver flag
// together. The count starts at 0, which pop reads as a finished channel, so a sender must be
// registered before anyone waits.
template <typename T>
class ChannelCore {
 public:
  bool push(T value) {
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return false;
      queue_.push_back(std::move(value));
    }
    // Signalled after the lock is released, so the woken receiver need not wait for it; one
    // wake-up is enough for a single consumer.
    ready_.notify_one();
    return true;
  }

  // Waits for a value; nothing once every sender is gone and the queue is drained.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    return take_front();
  }

  // Nothing comes back both on a timeout and on a finished channel; senders_gone tells the two
  // apart.
  std::optional<T> pop_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || senders_ == 0; });
    return take_front();
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    return take_front();
  }

  bool senders_gone() {
    std::lock_guard lock(mutex_);
    return senders_ == 0;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    // Wakes a receiver waiting on an empty queue, which would otherwise not notice that the last
    // sender has left.
    ready_.notify_all();
  }
  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    // Nobody will read these values any more, and push refuses new ones from here on.
    queue_.clear();
  }

 private:
  // The caller must hold mutex_.
  std::optional<T> take_front() {
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  size_t senders_ = 0;
  bool receiver_alive_ = true;
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {
    if (core_) core_->add_sender();
  }
  // Delegates to the constructor that counts, so each copy is a sender of its own.
  Sender(const Sender& other) : Sender(other.core_) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      // Leaves the old channel first, so its count drops; the self-assignment guard keeps this
      // from clearing the very core about to be copied.
      reset();
      core_ = other.core_;
      if (core_) core_->add_sender();
    }
    return *this;
  }
  // Takes over the source's place in the count without changing it: one sender moved is still one.
  // The source is left with a null core_, so its destructor drops nothing.
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      reset();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone; the value is then dropped. Never blocks.
  bool send(T value) const { return core_ && core_->push(std::move(value)); }

 private:
  void reset() {
    if (core_) core_->drop_sender();
    core_.reset();
  }
  std::shared_ptr<ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;  // a closed receiver: yields nothing
  explicit Receiver(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      // A defaulted move would let go of the old core without drop_receiver, and its senders would
      // keep queueing values nobody reads.
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  bool is_open() const { return core_ != nullptr; }
  std::optional<T> recv() { return core_ ? core_->pop() : std::nullopt; }
  std::optional<T> recv_for(std::chrono::milliseconds timeout) { return core_ ? core_->pop_for(timeout) : std::nullopt; }
  std::optional<T> try_recv() { return core_ ? core_->try_pop() : std::nullopt; }
  // True once every sender is gone (what is still queued can be drained with try_recv).
  bool senders_gone() const { return !core_ || core_->senders_gone(); }

  void close() {
    if (core_) core_->drop_receiver();
    core_.reset();
  }

 private:
  std::shared_ptr<ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<ChannelCore<T>>();
  // Braced initialisers run left to right, so the sender is counted before the receiver exists.
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace tekura
