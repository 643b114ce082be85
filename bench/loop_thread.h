// An event loop running on a thread of its own, so that two parties of a
// benchmark work on two cores as two processes would.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <future>
#include <optional>
#include <thread>

#include "base/async.h"

namespace bench {

// An event loop on its own thread.
struct Loop {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~Loop() {
    work.reset();
    io.stop();
    thread.join();
  }
  template <typename T>
  T Await(asio::awaitable<T> op) {
    std::promise<T> result;
    base::Spawn(io.get_executor(), [](asio::awaitable<T> o, std::promise<T>* out) -> asio::awaitable<void> {
      out->set_value(co_await std::move(o));
    }(std::move(op), &result));
    return result.get_future().get();
  }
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

}  // namespace bench
