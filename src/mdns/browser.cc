/*
 * Runs one DNS-SD browse: Run sends the PTR query with the cache's known answers at growing gaps,
 * while the socket receive handler decodes responses, feeds them to the cache, hands new complete
 * instances to the caller and asks directly for missing records. Both paths share one State
 * through shared_ptr, and the receive callback holds it only weakly.
 */
#include "mdns/browser.h"

#include <algorithm>
#include <random>

#include "base/async.h"

namespace mdns {

namespace {

constexpr base::Duration kFirstGap = std::chrono::seconds(4);
constexpr base::Duration kMaxGap = std::chrono::seconds(60);
// Direct questions for missing records go out at most once per second, however many responses
// arrive.
constexpr base::Duration kResolveGap = std::chrono::seconds(1);

}  // namespace

// The state of one browse, shared by the query loop and the receive handler.
struct Browser::State {
  Name service;
  BrowseCache cache;
  EntryFn deliver;
  std::shared_ptr<Sockets> sockets;
  // A default time point, so the first question for missing records is not held back.
  Clock::time_point last_resolve{};

  // service is declared before cache and so is initialized first from s, before s is moved into
  // cache.
  explicit State(Name s) : service(s), cache(std::move(s)) {}

  void SendQuery(std::vector<Question> questions, std::vector<Record> known) {
    Message msg;
    msg.questions = std::move(questions);
    msg.answers = std::move(known);
    // When encoding fails, the query is dropped without an error.
    if (auto wire = Encode(msg); wire.ok()) sockets->SendMulticast(*wire, 0);
  }

  void Handle(const Datagram& d) {
    auto msg = Decode(d.data);
    // Queries and undecodable datagrams are ignored.
    if (!msg.ok() || !msg->response) return;
    const auto now = Clock::now();
    // Expiring first keeps stale records from completing an instance in the Feed below.
    cache.Expire(now);
    for (const ServiceEntry& e : cache.Feed(*msg, now)) {
      if (deliver) deliver(e);
    }
    auto missing = cache.Missing(now);
    if (!missing.empty() && now - last_resolve >= kResolveGap) {
      last_resolve = now;
      SendQuery(std::move(missing), {});
    }
  }
};

// A last gap of zero or less gives 4 s; otherwise the factor is 1.5 plus the clamped draw, so 4 s
// with a draw of 0.5 gives 8 s, and 32 s with 0.5 gives 64 s, capped to 60 s.
base::Duration NextQueryGap(base::Duration last, double uniform) {
  if (last <= base::Duration::zero()) return kFirstGap;
  const double factor = 1.5 + std::clamp(uniform, 0.0, 1.0);
  // duration_cast truncates toward zero.
  const auto next = std::chrono::duration_cast<base::Duration>(last * factor);
  return std::min(next, kMaxGap);
}

base::Result<std::shared_ptr<Browser>> Browser::Open(asio::any_io_executor ex, BrowseOptions options) {
  auto sockets = Sockets::Open(ex, std::move(options.ifaces), options.warn);
  if (!sockets.ok()) return sockets.error();
  auto state = std::make_shared<State>(Name::Dotted(options.service + "." + options.domain));
  state->sockets = *sockets;
  // The handler keeps only a weak reference, so a datagram that arrives after State is gone is
  // dropped.
  std::weak_ptr<State> weak = state;
  state->sockets->Start([weak](const Datagram& d) {
    if (auto s = weak.lock()) s->Handle(d);
  });
  return std::shared_ptr<Browser>(new Browser(std::move(state)));
}

Browser::~Browser() { state_->sockets->Close(); }

asio::awaitable<void> Browser::Run(base::Token token, EntryFn deliver) {
  // This copy keeps State alive across the co_await below even if the Browser goes away first.
  std::shared_ptr<State> state = state_;
  state->deliver = std::move(deliver);
  std::mt19937 rng{std::random_device{}()};
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  base::Duration gap = base::Duration::zero();
  for (;;) {
    const auto now = Clock::now();
    state->cache.Expire(now);
    Question q{state->service, kTypePTR, false};
    // The first query goes out before any sleep; each later one follows the gap just computed.
    state->SendQuery(std::vector<Question>(1, q), state->cache.KnownAnswers(now));
    gap = NextQueryGap(gap, uniform(rng));
    if (co_await base::Sleep(token, gap)) break;
  }
  // Clearing deliver stops late datagrams from reaching the caller once the loop has ended.
  state->deliver = nullptr;
  state->sockets->Close();
}

}  // namespace mdns
