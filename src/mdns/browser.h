// The browser: finds the instances of one DNS-SD service type on the chosen
// interfaces and hands each one over once while its records live.
//
// Queries go out at once, after 4 s, and then at gaps that grow by a random
// factor of 1.5 to 2.5 up to 60 s, each listing the instances already known
// (RFC 6762 known-answer suppression). An instance that is missing its SRV,
// TXT or address records is asked for them directly.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/token.h"
#include "mdns/browse_cache.h"
#include "mdns/sockets.h"

namespace mdns {

struct BrowseOptions {
  std::string service;  // "_name._udp"
  std::string domain = "local";
  std::vector<p2p::NetInterface> ifaces;  // every multicast-capable one when empty
  WarnFn warn;
};

// The query gaps: the first after 4 s, each next one the last times a
// factor in [1.5, 2.5] (uniform in [0, 1] picks it), at most 60 s.
base::Duration NextQueryGap(base::Duration last, double uniform);

using EntryFn = std::function<void(const ServiceEntry&)>;

class Browser {
 public:
  // Opens the sockets at once (in the calling thread's network namespace);
  // fails when no interface can be used.
  static base::Result<std::shared_ptr<Browser>> Open(asio::any_io_executor ex, BrowseOptions options);
  ~Browser();

  // Queries and hands over instances until token ends, then closes the sockets.
  asio::awaitable<void> Run(base::Token token, EntryFn deliver);

 private:
  struct State;
  explicit Browser(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace mdns
