// Running a coroutine test body on an event loop until it finishes.
#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>

#include "support/run_for.h"

namespace testing_support {

// Runs the coroutine that fn() returns on io until it ends, failing the test
// if it has not ended after the timeout.
template <typename Fn>
void RunOnLoop(asio::io_context& io, Fn fn, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  ASSERT_TRUE(RunFor(io, std::move(fn), timeout)) << "timed out";
}

}  // namespace testing_support
