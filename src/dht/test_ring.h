// For tests: a ring of DHT nodes on the loopback address, each started with
// the no-security switch and with starting nodes on 127.0.0.1 only, so that
// nothing ever leaves this machine.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/async.h"
#include "dht/server.h"

namespace torv::dht::testing {

// Starts size nodes. The first is given a closed loopback port as its
// starting node (the others fill its table before it ever needs one); the
// others start from the first.
inline asio::awaitable<base::Result<std::vector<std::unique_ptr<Server>>>> StartRing(size_t size) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<std::unique_ptr<Server>> ring;
  std::vector<std::string> seeds{"127.0.0.1:9"};
  for (size_t i = 0; i < size; ++i) {
    Options options;
    options.no_security = true;
    options.listen = "127.0.0.1:0";
    options.bootstrap_nodes = seeds;
    auto server = co_await Server::Start(ex, options);
    if (!server.ok()) co_return server.error();
    if (i == 0) seeds = {(*server)->Addr()};
    ring.push_back(std::move(*server));
  }
  for (size_t i = 1; i < ring.size(); ++i) {
    base::Token token = base::Token().WithTimeout(std::chrono::seconds(20));
    if (base::Error err = co_await ring[i]->Bootstrap(token)) co_return base::Error::Wrap("bootstrap", err);
  }
  co_return ring;
}

}  // namespace torv::dht::testing
