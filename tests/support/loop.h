// Running a coroutine test body on an event loop until it finishes.
#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>

#include "base/async.h"

namespace testing_support {

// Runs the coroutine that fn() returns on io until it ends, failing the test
// if it has not ended after the timeout.
template <typename Fn>
void RunOnLoop(asio::io_context& io, Fn fn, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  bool done = false;
  base::Spawn(io.get_executor(), [](Fn* body, bool* finished) -> asio::awaitable<void> {
    co_await (*body)();
    *finished = true;
  }(&fn, &done));
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done && std::chrono::steady_clock::now() < until) io.run_one_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(done) << "timed out";
}

}  // namespace testing_support
