// Token: cancellation and an optional deadline, passed to every operation
// that waits. Cheap to copy; copies share state. Child tokens end when their
// parent ends, with the parent's reason, and never the other way round.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/duration.h"
#include "base/error.h"

namespace base {

class Token {
 public:
  using Clock = std::chrono::steady_clock;

  // Unregisters a callback of OnEnd() when destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    friend class Token;
    struct State;
    Subscription(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<State> state_;
    uint64_t id_ = 0;
  };

  // The background token: never ends, cannot be cancelled.
  Token() = default;

  // Children: cancellable, and with the earlier of the parent's deadline and
  // the given one.
  Token WithCancel() const;
  Token WithTimeout(Duration timeout) const;
  Token WithDeadline(Clock::time_point deadline) const;

  // Ends this token and its descendants with Canceled(), or with
  // DeadlineExceeded() when the deadline has already passed. Idempotent; does
  // nothing on the background token.
  void Cancel() const;

  // No error while the token lives; Canceled() or DeadlineExceeded() after.
  Error Err() const;
  bool Done() const { return !Err().ok(); }

  std::optional<Clock::time_point> Deadline() const;

  // Time left until the deadline (zero when passed), or nullopt without one.
  std::optional<Duration> Remaining() const;

  // Runs fn once when Cancel() reaches this token, on the cancelling thread,
  // or at once when it has already been cancelled. Reaching the deadline does
  // not call it: waiters arm their own timer for Deadline().
  [[nodiscard]] Subscription OnCancel(std::function<void()> fn) const;

 private:
  using State = Subscription::State;
  explicit Token(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace base
