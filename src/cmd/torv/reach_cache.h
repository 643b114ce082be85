// Where the resident node finds a member's switchboards when the member is
// not on the LAN: the switchboards the user named (--via), or its reach
// record from the DHT, kept for ten minutes and shared by everyone asking
// at the same time; or nowhere, for a network pinned to the LAN.
//
// Used from the event loop's thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async_sync.h"
#include "config/config.h"
#include "node/dial.h"

namespace torv::cmd {

inline constexpr auto kReachTTL = std::chrono::minutes(10);

// One lookup and everyone who waits for it.
struct reachFlight {
  explicit reachFlight(const asio::any_io_executor& ex) : done(ex) {}
  base::Notifier done;
  bool finished = false;
  network::ReachInfo reach;
  base::Error err;
};

// Held through a shared pointer by its resolver, which keeps it alive for
// the length of every resolve.
class reachCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  reachCache(node::ReachFallback lookup, Clock now);

  // The fresh answer, the answer of the lookup in flight, or a new lookup
  // bounded by this caller's token. Failures are not kept.
  asio::awaitable<base::Result<network::ReachInfo>> resolve(base::Token token);
  // Drops the answer; a lookup in flight is left to finish (and fill it).
  void invalidate();

 private:
  node::ReachFallback lookup_;
  Clock now_;
  std::optional<network::ReachInfo> cached_;
  std::chrono::steady_clock::time_point expires_;
  std::shared_ptr<reachFlight> inFlight_;
};

struct reachResolver {
  node::ReachFallback fallback;        // none: the LAN only
  std::function<void()> invalidate;    // none: nothing cached
  // Drops a cached answer; whether there was a cache to drop it from.
  bool invalidateCache() const {
    if (!invalidate) return false;
    invalidate();
    return true;
  }
};

// The resolver for reaching target in net: nothing beyond the LAN for a
// LAN-pinned network (which refuses a via list), the via list when one is
// given, else a new cache in front of lookup.
base::Result<reachResolver> makeReachFallback(const std::string& target, const std::vector<std::string>& via,
                                              node::ReachFallback lookup, const config::Network& net,
                                              reachCache::Clock now = std::chrono::steady_clock::now);

}  // namespace torv::cmd
