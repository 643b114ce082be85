// Running a coroutine on an event loop until it finishes or a time limit
// passes, for tests and benchmarks (no test framework needed).
#pragma once

#include <asio/io_context.hpp>
#include <chrono>

#include "base/async.h"

namespace testing_support {

// Runs the coroutine that fn() returns on io; whether it ended within the limit.
template <typename Fn>
bool RunFor(asio::io_context& io, Fn fn, std::chrono::seconds limit) {
  bool done = false;
  base::Spawn(io.get_executor(), [](Fn* body, bool* finished) -> asio::awaitable<void> {
    co_await (*body)();
    *finished = true;
  }(&fn, &done));
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < until) io.run_one_for(std::chrono::milliseconds(100));
  return done;
}

}  // namespace testing_support
