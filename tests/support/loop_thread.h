// An event loop running on a thread of its own, so that the parties of a
// test or benchmark work on their own cores as processes would, while the
// test's thread drives them.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <future>
#include <optional>
#include <thread>

#include "base/async.h"

namespace testing_support {

struct LoopThread {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~LoopThread() {
    work.reset();
    io.stop();
    thread.join();
  }
  // Runs op on the loop and waits for its result.
  template <typename T>
  T Await(asio::awaitable<T> op) {
    std::promise<T> result;
    base::Spawn(io.get_executor(), [](asio::awaitable<T> o, std::promise<T>* out) -> asio::awaitable<void> {
      out->set_value(co_await std::move(o));
    }(std::move(op), &result));
    return result.get_future().get();
  }
  // Runs fn on the loop and waits for it.
  template <typename Fn>
  void Do(Fn fn) {
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
};

}  // namespace testing_support
