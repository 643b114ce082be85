/*
 * Notifier and AsyncMutex park each waiting coroutine on its own steady_timer, set to the deadline
 * or to the far future. A waker marks the Waiter (notified or granted) and cancels its timer, so
 * the coroutine resumes and reads the flag to tell a wake-up from its own cancellation or expiry.
 * Waiters sit in a deque of shared pointers, and one that leaves on its own erases itself, so the
 * list holds only pending waiters.
 */
#include "base/async_sync.h"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace base {
namespace {
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
}  // namespace

struct Notifier::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool notified = false;
};

asio::awaitable<Notifier::Wake> Notifier::Wait(std::optional<TimePoint> deadline) {
  auto w = std::make_shared<Waiter>(ex_);
  w->timer.expires_at(deadline.value_or(TimePoint::max()));
  waiters_.push_back(w);
  auto [ec] = co_await w->timer.async_wait(kTuple);
  // Checked before ec because Notify() also cancels the timer, and Notify has already dropped this
  // waiter from the list.
  if (w->notified) co_return Wake::kNotified;
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
  co_return ec ? Wake::kCancelled : Wake::kDeadline;
}

void Notifier::Notify() {
  auto waiting = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiting) {
    w->notified = true;
    w->timer.cancel();
  }
}

struct AsyncMutex::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : timer(ex, TimePoint::max()) {}
  asio::steady_timer timer;
  bool granted = false;
};

asio::awaitable<Error> AsyncMutex::Lock() {
  if (!locked_) {
    locked_ = true;
    co_return Error();
  }
  auto w = std::make_shared<Waiter>(ex_);
  waiters_.push_back(w);
  co_await w->timer.async_wait(kTuple);
  if (w->granted) co_return Error();
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
  co_return Canceled();
}

void AsyncMutex::Unlock() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  auto next = waiters_.front();
  waiters_.pop_front();
  next->granted = true;  // ownership passes on; locked_ stays true
  next->timer.cancel();
}

}  // namespace base
