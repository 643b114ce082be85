#include "base/async.h"

#include <algorithm>

namespace base {
namespace {

// Waits until `until`, the token's deadline or its cancellation, whichever
// comes first. Returns the token's error, or no error when the timer ran out
// first or the wait itself was cancelled (*aborted tells which).
asio::awaitable<Error> WaitUntil(Token token, Token::Clock::time_point until, bool* aborted) {
  auto ex = co_await asio::this_coro::executor;
  if (const auto deadline = token.Deadline()) until = std::min(until, *deadline);
  // Cancel() may come from any thread; the timer is only touched on ex.
  auto timer = std::make_shared<asio::steady_timer>(ex, until);
  auto sub = token.OnCancel([timer, ex] { asio::post(ex, [timer] { timer->cancel(); }); });
  auto [ec] = co_await timer->async_wait(kUseTuple);
  *aborted = static_cast<bool>(ec);
  co_return token.Err();
}

}  // namespace

asio::awaitable<Error> WaitEnd(Token token) {
  bool aborted = false;
  Error err = co_await WaitUntil(token, Token::Clock::time_point::max(), &aborted);
  if (!err && !aborted) err = DeadlineExceeded();  // only the deadline ends an endless wait
  co_return err;
}

asio::awaitable<Error> Sleep(Token token, Duration d) {
  if (Error err = token.Err()) co_return err;
  const auto until = Token::Clock::now() + std::chrono::duration_cast<Token::Clock::duration>(d);
  bool aborted = false;
  Error err = co_await WaitUntil(token, until, &aborted);
  if (!err && aborted) err = Canceled();
  co_return err;
}

}  // namespace base
