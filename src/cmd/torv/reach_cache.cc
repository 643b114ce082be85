/*
 * Resolves where to find a member's switchboards beyond the LAN. makeReachFallback picks one of
 * three answers: nothing for a LAN-pinned network, a fixed via list, or a reachCache in front of
 * the lookup. reachCache::resolve serves a fresh cached answer, joins a lookup already in flight
 * through a shared reachFlight, or starts a lookup itself and publishes the result to every
 * waiter. The cache, the expiry and the flight pointer are plain members with no locking, so
 * resolve relies on running on one event-loop thread.
 */
#include "cmd/torv/reach_cache.h"

#include "base/async.h"
#include "base/quote.h"

namespace torv::cmd {

reachCache::reachCache(node::ReachFallback lookup, Clock now) : lookup_(std::move(lookup)), now_(std::move(now)) {}

namespace {

asio::awaitable<base::Result<network::ReachInfo>> fixedList(std::vector<std::string> list) {
  co_return network::ReachInfo{std::move(list)};
}

asio::awaitable<base::Result<network::ReachInfo>> resolveOn(std::shared_ptr<reachCache> cache, base::Token token) {
  co_return co_await cache->resolve(std::move(token));
}

}  // namespace

asio::awaitable<base::Result<network::ReachInfo>> reachCache::resolve(base::Token token) {
  // The answer counts as cached only while now is strictly before expires_, so at exactly ten
  // minutes a new lookup starts.
  if (cached_ && now_() < expires_) co_return *cached_;
  if (std::shared_ptr<reachFlight> flight = inFlight_) {
    while (!flight->finished) {
      const auto wake = co_await base::RunUnder(token, [](reachFlight& f) -> asio::awaitable<base::Error> {
        (void)co_await f.done.Wait();
        co_return base::Error();
      }(*flight));
      if (wake) co_return wake;  // this asker gave up; the flight goes on
    }
    if (flight->err) co_return flight->err;
    co_return flight->reach;
  }
  auto flight = std::make_shared<reachFlight>(co_await asio::this_coro::executor);
  inFlight_ = flight;
  auto got = co_await lookup_(token);
  if (got.ok()) {
    flight->reach = *got;
    cached_ = *got;
    expires_ = now_() + kReachTTL;
  } else {
    flight->err = got.error();
  }
  // inFlight_ is cleared before waiters are notified, so neither a woken waiter nor a new caller
  // joins a finished flight. An error goes only into the flight, never into cached_.
  inFlight_.reset();
  flight->finished = true;
  flight->done.Notify();
  co_return got;
}

void reachCache::invalidate() { cached_.reset(); }

base::Result<reachResolver> makeReachFallback(const std::string& target, const std::vector<std::string>& via,
                                              node::ReachFallback lookup, const config::Network& net,
                                              reachCache::Clock now) {
  (void)target;
  if (net.LAN) {
    if (!via.empty()) return base::Error::New("network " + base::Quote(net.Label) + " is LAN-pinned; --via is not allowed");
    return reachResolver{};
  }
  if (!via.empty()) {
    reachResolver r;
    r.fallback = [list = via](base::Token) { return fixedList(list); };
    return r;
  }
  auto cache = std::make_shared<reachCache>(std::move(lookup), std::move(now));
  reachResolver r;
  r.fallback = [cache](base::Token token) { return resolveOn(cache, std::move(token)); };
  r.invalidate = [cache] { cache->invalidate(); };
  return r;
}

}  // namespace torv::cmd
