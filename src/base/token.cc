/*
 * Implements tokens over a shared State that holds the end reason, the deadline and the callbacks
 * under one mutex. A child registers a callback on its parent, so ending the parent runs End() on
 * the child with the parent's reason. The child's parent_link unregisters that callback when the
 * child's state dies. Deadlines are checked lazily by Err().
 */
#include "base/token.h"

#include <map>
#include <mutex>
#include <vector>

namespace base {

struct Token::Subscription::State {
  std::mutex mu;
  Error reason;  // set once when cancelled
  std::optional<Clock::time_point> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;
  Subscription parent_link;  // keeps this token registered with its parent

  void End(const Error& why) {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard lock(mu);
      // The first End() wins, and later calls do nothing, including those arriving through a
      // parent's callback.
      if (reason) return;
      reason = deadline && Clock::now() >= *deadline ? DeadlineExceeded() : why;
      for (auto& [id, fn] : callbacks) run.push_back(std::move(fn));
      callbacks.clear();
    }
    // Callbacks run after the lock is released, so a callback may call Err() or OnCancel() on this
    // token without deadlocking.
    for (auto& fn : run) fn();
  }
};

Token::Subscription& Token::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Moving the old subscription into a temporary unregisters its callback when that temporary is
    // destroyed.
    Subscription old(std::move(*this));
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

Token::Subscription::~Subscription() {
  if (auto state = state_.lock()) {
    std::lock_guard lock(state->mu);
    state->callbacks.erase(id_);
  }
}

Token Token::WithCancel() const {
  auto child = std::make_shared<State>();
  if (state_) {
    {
      std::lock_guard lock(state_->mu);
      child->deadline = state_->deadline;
    }
    std::weak_ptr<State> weak = child;
    // Both pointers are weak, so the parent's callback list neither keeps the child alive nor lets
    // the lambda extend the parent's life.
    child->parent_link = Token(state_).OnCancel([weak, parent = std::weak_ptr<State>(state_)] {
      auto c = weak.lock();
      auto p = parent.lock();
      if (c && p) c->End(Token(p).Err());
    });
  }
  return Token(std::move(child));
}

Token Token::WithDeadline(Clock::time_point deadline) const {
  Token child = WithCancel();
  std::lock_guard lock(child.state_->mu);
  // A deadline later than the inherited one is ignored, so a child never outlasts its parent's
  // deadline.
  if (!child.state_->deadline || deadline < *child.state_->deadline) child.state_->deadline = deadline;
  return child;
}

Token Token::WithTimeout(Duration timeout) const {
  return WithDeadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout));
}

void Token::Cancel() const {
  if (state_) state_->End(Canceled());
}

Error Token::Err() const {
  if (!state_) return Error();
  std::lock_guard lock(state_->mu);
  if (state_->reason) return state_->reason;
  if (state_->deadline && Clock::now() >= *state_->deadline) return DeadlineExceeded();
  return Error();
}

std::optional<Token::Clock::time_point> Token::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

std::optional<Duration> Token::Remaining() const {
  const auto deadline = Deadline();
  if (!deadline) return std::nullopt;
  const auto left = *deadline - Clock::now();
  return left > Clock::duration::zero() ? std::chrono::duration_cast<Duration>(left) : Duration::zero();
}

Token::Subscription Token::OnCancel(std::function<void()> fn) const {
  if (!state_) return Subscription();
  {
    std::lock_guard lock(state_->mu);
    if (!state_->reason) {
      const uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return Subscription(state_, id);
    }
  }
  // An already ended token runs fn at once on the calling thread, outside the lock, and returns an
  // empty Subscription.
  fn();
  return Subscription();
}

}  // namespace base
