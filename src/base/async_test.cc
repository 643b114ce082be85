/*
 * Tests RunUnder and Sleep by running each body on a fresh io_context through Spawn. SlowValue is
 * the operation under test: it reports a cancelled timer both as an error value and through a
 * flag, so each test can check which side won and whether the losing operation saw the
 * cancellation.
 */
#include "base/async.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

template <typename Fn>
asio::awaitable<void> RunAndMark(Fn* fn, bool* finished) {
  // fn is reached by pointer; it stays alive in RunLoop's frame while io.run_for drives the loop.
  co_await (*fn)();
  *finished = true;
}

// Runs fn on a fresh event loop until it finishes.
template <typename Fn>
void RunLoop(Fn fn) {
  asio::io_context io;
  bool finished = false;
  Spawn(io.get_executor(), RunAndMark(&fn, &finished));
  // The 10s cap stops a hung body from blocking the suite; finished then stays false and the
  // assertion fails.
  io.run_for(10s);
  ASSERT_TRUE(finished);
}

// Sleeps on a timer, reporting operation_aborted as an error value.
asio::awaitable<Result<int>> SlowValue(Duration d, int value, bool* aborted) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  auto [ec] = co_await timer.async_wait(kUseTuple);
  if (ec) {
    *aborted = true;
    co_return Error::New("aborted");
  }
  co_return value;
}

TEST(RunUnder, ReturnsTheOperationsResultWhenItFinishesFirst) {
  RunLoop([]() -> asio::awaitable<void> {
    bool aborted = false;
    Result<int> r = co_await RunUnder(Token().WithTimeout(5s), SlowValue(1ms, 42, &aborted));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(*r, 42);
    EXPECT_FALSE(aborted);
  });
}

TEST(RunUnder, EndsTheOperationAtTheDeadline) {
  RunLoop([]() -> asio::awaitable<void> {
    bool aborted = false;
    const auto start = std::chrono::steady_clock::now();
    // The 20ms deadline ends the watcher inside RunUnder first, and the parallel group then
    // cancels the 5s timer wait.
    Result<int> r = co_await RunUnder(Token().WithTimeout(20ms), SlowValue(5s, 1, &aborted));
    EXPECT_TRUE(r.error().Is(DeadlineExceeded()));
    EXPECT_TRUE(aborted);  // the operation saw the cancellation and returned
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  });
}

TEST(RunUnder, EndsTheOperationWhenAParentIsCancelledFromAnotherThread) {
  Token parent = Token().WithCancel();
  // Cancel() runs on a second thread after 20ms while the loop runs; the child token from
  // WithTimeout(1h) must end with Canceled, not DeadlineExceeded.
  std::thread canceller([parent] {
    std::this_thread::sleep_for(20ms);
    parent.Cancel();
  });
  RunLoop([&]() -> asio::awaitable<void> {
    bool aborted = false;
    Result<int> r = co_await RunUnder(parent.WithTimeout(1h), SlowValue(5s, 1, &aborted));
    EXPECT_TRUE(r.error().Is(Canceled()));
    EXPECT_TRUE(aborted);
  });
  canceller.join();
}

TEST(RunUnder, AnEndedTokenDoesNotStartTheOperation) {
  RunLoop([]() -> asio::awaitable<void> {
    Token t = Token().WithCancel();
    t.Cancel();
    bool started = false;
    auto op = [&]() -> asio::awaitable<Error> {
      started = true;
      co_return Error();
    };
    Error err = co_await RunUnder(t, op());
    EXPECT_TRUE(err.Is(Canceled()));
    // The awaitable from op() is lazy, so its body runs only when awaited; RunUnder returns before
    // that because t has already ended.
    EXPECT_FALSE(started);
  });
}

TEST(Sleep, StopsEarlyWithTheTokensError) {
  RunLoop([]() -> asio::awaitable<void> {
    EXPECT_FALSE(co_await Sleep(Token(), 1ms));
    const auto start = std::chrono::steady_clock::now();
    Error err = co_await Sleep(Token().WithTimeout(10ms), 5s);
    EXPECT_TRUE(err.Is(DeadlineExceeded()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  });
}

}  // namespace
}  // namespace base
