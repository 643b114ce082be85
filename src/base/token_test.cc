/*
 * Tests for cancellation tokens: a default-constructed token that never ends, children made with
 * WithCancel and WithTimeout that end with their ancestors but never end them, a child deadline
 * that is the earlier of its own and its parent's, OnCancel subscriptions that stop with their
 * handle, and cancellation from another thread.
 */
#include "base/token.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Token, BackgroundNeverEnds) {
  Token bg;
  bg.Cancel();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.Remaining());
}

TEST(Token, CancelReachesChildrenButNotParents) {
  Token root = Token().WithCancel();
  Token child = root.WithCancel();
  Token grandchild = child.WithTimeout(1h);
  Token sibling = root.WithCancel();
  int calls = 0;
  // The handle stays in sub until the test ends, which keeps the callback registered;
  // UnsubscribedCallbacksDoNotRun shows that dropping it unsubscribes.
  auto sub = grandchild.OnCancel([&] { ++calls; });

  child.Cancel();
  EXPECT_TRUE(child.Err().Is(Canceled()));
  EXPECT_TRUE(grandchild.Err().Is(Canceled()));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(root.Err());
  EXPECT_FALSE(sibling.Err());

  child.Cancel();  // idempotent
  EXPECT_EQ(calls, 1);
  root.Cancel();
  EXPECT_TRUE(sibling.Err().Is(Canceled()));

  // Registering on an ended token runs the callback at once.
  auto late = grandchild.OnCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(Token, DeadlinesTakeTheEarlierOfParentAndChild) {
  Token parent = Token().WithTimeout(50ms);
  Token later = parent.WithTimeout(1h);
  Token earlier = parent.WithTimeout(1ms);
  EXPECT_EQ(later.Deadline(), parent.Deadline());
  EXPECT_LT(*earlier.Deadline(), *parent.Deadline());
  EXPECT_FALSE(later.Err());
  // The 5ms sleep passes earlier's 1ms deadline but not the parent's 50ms one; the next 60ms makes
  // 65ms in all, past it.
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(earlier.Err().Is(DeadlineExceeded()));
  EXPECT_FALSE(parent.Err());
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(parent.Err().Is(DeadlineExceeded()));
  EXPECT_TRUE(later.Err().Is(DeadlineExceeded()));
  // Past the deadline Remaining reports zero, not a negative duration.
  EXPECT_EQ(*later.Remaining(), Duration::zero());
  // Cancelling after the deadline keeps the deadline as the reason.
  later.Cancel();
  EXPECT_TRUE(later.Err().Is(DeadlineExceeded()));
}

TEST(Token, UnsubscribedCallbacksDoNotRun) {
  Token t = Token().WithCancel();
  int calls = 0;
  {
    auto sub = t.OnCancel([&] { ++calls; });
  }
  Token::Subscription kept = t.OnCancel([&] { calls += 10; });
  t.Cancel();
  EXPECT_EQ(calls, 10);
}

TEST(Token, CancelFromAnotherThread) {
  Token t = Token().WithCancel();
  Token child = t.WithCancel();
  // The thread cancels a copy of t, and the child of the original ends, so copies share one
  // cancellation state.
  std::thread([t] { t.Cancel(); }).join();
  EXPECT_TRUE(child.Err().Is(Canceled()));
}

}  // namespace
}  // namespace base
