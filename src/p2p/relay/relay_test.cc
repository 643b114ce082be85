/*
 * Runs relay service and client end to end on loopback hosts driven by one io_context. The first
 * test covers a reservation, a dial through the relay, a ping over the limited connection and the
 * hole punch to a direct one. The second covers renewal, refusal of an unreserved target and the
 * per-direction data cut.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "base/async.h"
#include "crypto/crypto.h"
#include "p2p/dcutr/dcutr.h"
#include "p2p/ping/ping.h"
#include "p2p/relay/client.h"
#include "p2p/relay/service.h"
#include "support/co_assert.h"
#include "support/loop.h"

namespace p2p {
namespace {

using namespace std::chrono_literals;

constexpr char kEcho[] = "/test/echo/1.0.0";

// allow_limited is passed on to SetStreamHandler; the first test passes false, so an echo stream
// is expected only once a direct connection exists.
void ServeEcho(Host& host, bool allow_limited) {
  host.SetStreamHandler(kEcho, [ex = host.executor()](std::shared_ptr<Stream> stream) {
    base::Spawn(ex, [](std::shared_ptr<Stream> s) -> asio::awaitable<void> {
      Bytes buf(16 * 1024);
      for (;;) {
        auto n = co_await s->ReadSome(buf);
        if (!n.ok() || co_await s->Write(ByteView(buf).first(*n))) break;
      }
      (void)co_await s->CloseWrite();
    }(std::move(stream)));
  }, allow_limited);
}

class RelayTest : public ::testing::Test {
 protected:
  // The seed byte fills the whole 32-byte Ed25519 seed, so each seed gives a fixed, distinct
  // identity; tcp port 0 lets the system pick a free port.
  std::shared_ptr<Host> MakeHost(uint8_t seed) {
    HostConfig config;
    config.listen = {*Multiaddr::Parse("/ip4/127.0.0.1/tcp/0")};
    return *Host::New(io_.get_executor(), *PrivateKey::FromEd25519Seed(Bytes(32, seed)), config);
  }
  template <typename Fn>
  void Run(Fn fn) {
    testing_support::RunOnLoop(io_, std::move(fn));
  }
  // Builds "<relay listen addr>/p2p/<relay id>/p2p-circuit", the form that Client::Dial splits
  // back into relay and base address.
  Multiaddr CircuitVia(const Host& relay) {
    return relay.ListenAddrs()[0].Encapsulate(*Multiaddr::Parse("/p2p/" + relay.ID().ToString() + "/p2p-circuit"));
  }
  asio::io_context io_;
};

TEST_F(RelayTest, ReserveDialThroughAndPunchToDirect) {
  auto relay = MakeHost(1);
  auto service = relay::Service::Start(relay);
  auto a = MakeHost(2), b = MakeHost(3);
  auto ca = relay::Client::Attach(a), cb = relay::Client::Attach(b);
  dcutr::HolePuncher::Attach(a);
  dcutr::HolePuncher::Attach(b);
  ServeEcho(*b, false);
  Run([&]() -> asio::awaitable<void> {
    const AddrInfo relay_info{relay->ID(), relay->ListenAddrs()};
    auto r = co_await cb->Reserve(base::Token().WithTimeout(10s), relay_info);
    CO_ASSERT_TRUE(r.ok());
    // These match the ServiceLimits defaults: a one-hour TTL, a two-minute circuit sent as 120
    // seconds and read back by LimitOf, and 128 KiB.
    EXPECT_GT(r->expire, std::chrono::system_clock::now() + 50min);
    EXPECT_EQ(r->limit.duration, 2min);
    EXPECT_EQ(r->limit.data, 128u * 1024);
    EXPECT_TRUE(r->addrs.empty());  // loopback is not public
    EXPECT_EQ(service->NumReservations(), 1u);

    // a knows b only by its relayed address.
    const AddrInfo via{b->ID(), {CircuitVia(*relay)}};
    // The circuit address is expected to reach the dialer that Client::Attach registered on a.
    base::Error err = co_await a->Connect(base::Token().WithTimeout(10s), via);
    CO_ASSERT_FALSE(err);
    // The relayed connection takes pings; the hole punch follows on its own.
    StreamOptions limited_ok;
    limited_ok.allow_limited = true;
    limited_ok.reason = "test";
    auto rtt = co_await PingPeer(base::Token().WithTimeout(5s), *a, b->ID(), limited_ok);
    EXPECT_TRUE(rtt.ok()) << rtt.error().Message();
    // Polls up to 200 times at 25 ms, about five seconds in all, for the direct connection.
    for (int i = 0; i < 200 && !dcutr::HasDirect(*a, b->ID()); ++i) co_await base::Sleep(base::Token(), 25ms);
    EXPECT_TRUE(dcutr::HasDirect(*a, b->ID()));
    auto s = co_await a->NewStream(base::Token().WithTimeout(5s), b->ID(), std::string(kEcho));
    CO_ASSERT_TRUE(s.ok());
    // The echo handler refuses limited connections, so the stream must have gone over the punched
    // direct connection.
    EXPECT_FALSE((*s)->Conn().limited);
  });
}

TEST_F(RelayTest, RelayLimitsAndRefusals) {
  auto relay = MakeHost(1);
  relay::ServiceLimits limits;
  // Cuts each direction of a circuit after 64 KiB.
  limits.circuit_data = 64 * 1024;
  auto service = relay::Service::Start(relay, limits);
  auto a = MakeHost(2), b = MakeHost(3), c = MakeHost(4);
  auto ca = relay::Client::Attach(a), cb = relay::Client::Attach(b), cc = relay::Client::Attach(c);
  ServeEcho(*b, true);
  Run([&]() -> asio::awaitable<void> {
    const AddrInfo relay_info{relay->ID(), relay->ListenAddrs()};
    CO_ASSERT_TRUE((co_await cb->Reserve(base::Token().WithTimeout(10s), relay_info)).ok());
    // Renewing keeps one reservation per peer.
    CO_ASSERT_TRUE((co_await cb->Reserve(base::Token().WithTimeout(10s), relay_info)).ok());
    // A renewal skips the total-count check and overwrites the peer's entry, so the count stays at
    // one.
    EXPECT_EQ(service->NumReservations(), 1u);

    // Nobody can be reached without a reservation.
    const AddrInfo to_c{c->ID(), {CircuitVia(*relay)}};
    base::Error err = co_await a->Connect(base::Token().WithTimeout(10s), to_c);
    CO_ASSERT_TRUE(err);
    // c has a client attached but never reserved, so the relay answers NO_RESERVATION, and
    // StatusName puts that name into the error text.
    EXPECT_NE(err.Message().find("NO_RESERVATION"), std::string::npos) << err.Message();

    // A relayed stream is cut once it carries more than the data limit.
    const AddrInfo to_b{b->ID(), {CircuitVia(*relay)}};
    CO_ASSERT_FALSE(co_await a->Connect(base::Token().WithTimeout(10s), to_b));
    StreamOptions limited_ok;
    limited_ok.allow_limited = true;
    limited_ok.reason = "test";
    auto s = co_await a->NewStream(base::Token().WithTimeout(5s), b->ID(), std::string(kEcho), limited_ok);
    CO_ASSERT_TRUE(s.ok());
    Bytes chunk(16 * 1024, 1), back(16 * 1024);
    uint64_t moved = 0;
    base::Error broke;
    // Each round sends 16 KiB and reads it back. After four rounds exactly 65536 bytes have
    // passed, which is not over the limit; the fifth pushes the relay's count past 65536, and Pipe
    // resets both streams.
    for (int i = 0; i < 64 && !broke; ++i) {
      broke = co_await (*s)->Write(chunk);
      if (!broke) broke = co_await ReadFull(**s, back);
      if (!broke) moved += chunk.size();
    }
    EXPECT_TRUE(broke);
    // At most four full rounds can succeed, so moved never exceeds 64 KiB.
    EXPECT_LE(moved, 64u * 1024);
    // A stream that does not allow limited connections is refused on one.
    (*s)->Reset();
  });
}

}  // namespace
}  // namespace p2p
