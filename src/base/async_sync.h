// Coordination between coroutines on one event loop: a notifier that wakes
// waiters to re-check some state, and a mutex that can be held across waits.
// Neither is thread-safe: use them from the loop's thread only.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include "base/error.h"

namespace base {

using TimePoint = std::chrono::steady_clock::time_point;

class Notifier {
 public:
  enum class Wake { kNotified, kDeadline, kCancelled };

  explicit Notifier(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  ~Notifier() { Notify(); }

  // Waits for the next Notify(), the deadline, or the cancellation of the
  // waiting coroutine, and says which came first.
  asio::awaitable<Wake> Wait(std::optional<TimePoint> deadline = std::nullopt);

  // Wakes every coroutine waiting now.
  void Notify();

 private:
  struct Waiter;
  asio::any_io_executor ex_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

class AsyncMutex {
 public:
  explicit AsyncMutex(asio::any_io_executor ex) : ex_(std::move(ex)) {}

  // Takes the mutex, waiting in arrival order. Fails with Canceled() when
  // the waiting coroutine is cancelled first; then the mutex is not held.
  asio::awaitable<Error> Lock();
  void Unlock();
  bool locked() const { return locked_; }

 private:
  struct Waiter;
  asio::any_io_executor ex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// Unlocks an AsyncMutex when it goes out of scope.
class AsyncLockGuard {
 public:
  explicit AsyncLockGuard(AsyncMutex& mu) : mu_(&mu) {}
  AsyncLockGuard(const AsyncLockGuard&) = delete;
  AsyncLockGuard& operator=(const AsyncLockGuard&) = delete;
  ~AsyncLockGuard() {
    if (mu_) mu_->Unlock();
  }

 private:
  AsyncMutex* mu_;
};

}  // namespace base
