// Running asynchronous work on the event loop under a Token.
//
// Every coroutine of ours reports failures as values. Spawn() starts one with
// asio's throw-on-cancel behaviour switched off, so a cancelled wait comes
// back as operation_aborted rather than as an exception.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "base/token.h"

namespace base {

// Completion token for `co_await op(..., kUseTuple)` returning error codes as values.
inline constexpr auto kUseTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Waits until token ends and returns its error. When the surrounding
// operation is cancelled first it returns no error.
asio::awaitable<Error> WaitEnd(Token token);

// Sleeps for d; returns the token's error if it ends first.
asio::awaitable<Error> Sleep(Token token, Duration d);

namespace internal {
template <typename T>
asio::awaitable<std::optional<T>> Optional(asio::awaitable<T> op) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_return std::optional<T>(co_await std::move(op));
}
inline asio::awaitable<Error> Watch(Token token) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_return co_await WaitEnd(std::move(token));
}
}  // namespace internal

// Runs op. If token ends first, op is cancelled, allowed to finish, and the
// token's error (Canceled or DeadlineExceeded) is returned instead of op's
// result. T is Error or a Result.
template <typename T>
asio::awaitable<T> RunUnder(Token token, asio::awaitable<T> op) {
  if (Error err = token.Err()) co_return T(err);
  auto ex = co_await asio::this_coro::executor;
  auto [order, ex0, r0, ex1, r1] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, internal::Optional(std::move(op)), asio::experimental::deferred),
          asio::co_spawn(ex, internal::Watch(token), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1 && r1) co_return T(r1);
  if (ex0 || !r0) co_return T(Error::New("internal error: operation ended with an exception"));
  co_return std::move(*r0);
}

// Starts a detached coroutine on ex with throw-on-cancel switched off.
template <typename Executor>
void Spawn(Executor ex, asio::awaitable<void> fn) {
  asio::co_spawn(
      ex,
      [](asio::awaitable<void> body) -> asio::awaitable<void> {
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await std::move(body);
      }(std::move(fn)),
      asio::detached);
}

}  // namespace base
