/*
 * Runs Host end to end on one io_context. Hosts listen on loopback TCP and connect, and the checks
 * cover identify, protocol negotiation, large echoes, ping, resets, deadlines, half-close through
 * a bridge, parallel address dialling, handshake timeouts, connection trimming and peers that
 * misbehave in yamux. HostTest owns the io_context. MakeHost builds each host on it from a seeded
 * Ed25519 key, and Run drives one coroutine on the loop until it ends. Stream handlers are plain
 * functions taking the stream, so each spawns its own coroutine to do the work. HandshakeByHand
 * runs multistream-select and Noise directly over TCP, so a test can then write raw yamux frames.
 */
#include "p2p/host/host.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "base/async.h"
#include "crypto/crypto.h"
#include "p2p/core/bridge.h"
#include "p2p/mss/multistream.h"
#include "p2p/noise/noise.h"
#include "p2p/ping/ping.h"
#include "p2p/yamux/frame.h"
#include "p2p/multiaddr/addr_class.h"
#include "p2p/tcp/tcp.h"
#include "support/co_assert.h"
#include "support/echo.h"
#include "support/loop.h"

namespace p2p {
namespace {

using namespace std::chrono_literals;

// Both sides must use this exact string: ServeEcho registers it on one host and NewStream asks for
// it from the other.
constexpr char kEcho[] = "/test/echo/1.0.0";

// The same seed always gives the same key, so each seed stands for one fixed peer id across a
// test.
PrivateKey KeyFromSeed(uint8_t seed) { return *PrivateKey::FromEd25519Seed(Bytes(32, seed)); }

// Port 0 lets the OS choose a free port; later code dials whatever ListenAddrs reports, so it
// relies on that list holding the bound port.
Multiaddr Loopback() { return *Multiaddr::Parse("/ip4/127.0.0.1/tcp/0"); }

// Echoes every byte of a stream back, then ends its own side.
void ServeEcho(Host& host) {
  // The executor is captured by value, so the handler keeps no pointer back to the host.
  host.SetStreamHandler(kEcho, [ex = host.executor()](std::shared_ptr<Stream> stream) {
    // The stream is passed as a parameter of an immediately invoked coroutine lambda. Parameters
    // are stored in the coroutine frame and live until Echo finishes, whereas captures of the
    // temporary lambda would be gone once it returns.
    base::Spawn(ex, [](std::shared_ptr<Stream> s) -> asio::awaitable<void> { co_await testing_support::Echo(*s); }(
                        std::move(stream)));
  });
}

class HostTest : public ::testing::Test {
 protected:
  std::shared_ptr<Host> MakeHost(uint8_t seed, HostConfig config = {}) {
    // Only an empty listen list gets the loopback default; a config that names its own addresses
    // keeps them.
    if (config.listen.empty()) config.listen = {Loopback()};
    auto h = Host::New(io_.get_executor(), KeyFromSeed(seed), std::move(config));
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(h.ok()) << h.error().Message();
    return *h;
  }
  // Runs fn on the loop until it finishes (at most 60 s).
  template <typename Fn>
  void Run(Fn fn) {
    testing_support::RunOnLoop(io_, std::move(fn));
  }
  // Connect needs both parts: the addresses to dial and the id the remote must prove during the
  // handshake.
  AddrInfo InfoOf(const Host& h) { return {h.ID(), h.ListenAddrs()}; }
  // Every host, handler coroutine and test body in a test shares this one context.
  asio::io_context io_;
};

using testing_support::EchoThrough;

TEST_F(HostTest, ConnectIdentifyEchoAndPing) {
  HostConfig ca, cb;
  ca.agent_version = "torv/test-a";
  cb.agent_version = "torv/test-b";
  auto a = MakeHost(1, ca);
  auto b = MakeHost(2, cb);
  ServeEcho(*b);
  Run([&]() -> asio::awaitable<void> {
    // Connect yields a base::Error that converts to false on success.
    EXPECT_FALSE(co_await a->Connect(base::Token().WithTimeout(10s), InfoOf(*b)));
    // Identify has run both ways once both peer stores know the agent.
    for (int i = 0; i < 100 && (a->Peerstore().Agent(b->ID()).empty() || b->Peerstore().Agent(a->ID()).empty()); ++i) {
      // The wait is capped at 100 polls of 20 ms, about 2 s; the checks below run whether or not
      // identify finished.
      co_await base::Sleep(base::Token(), 20ms);
    }
    EXPECT_EQ(a->Peerstore().Agent(b->ID()), "torv/test-b");
    EXPECT_EQ(b->Peerstore().Agent(a->ID()), "torv/test-a");
    // Identify carries the protocol list as well: the echo protocol comes from ServeEcho and ping
    // from the host itself.
    EXPECT_TRUE(a->Peerstore().SupportsProtocol(b->ID(), kEcho));
    EXPECT_TRUE(a->Peerstore().SupportsProtocol(b->ID(), std::string(kPingProtocol)));
    EXPECT_FALSE(a->ObservedAddrs().empty());
    // CO_ASSERT leaves the coroutine on failure, so the [0] below is never read from an empty
    // vector.
    CO_ASSERT_TRUE(a->ConnsToPeer(b->ID()).size() == 1u);
    EXPECT_FALSE(a->ConnsToPeer(b->ID())[0].info.limited);

    // 8 << 20 is 8 MiB, so the echo must run through many reads and writes rather than a single
    // frame.
    Bytes data(8 << 20);
    CO_ASSERT_FALSE(crypto::RandomFill(data));
    auto s = co_await a->NewStream(base::Token().WithTimeout(10s), b->ID(), std::string(kEcho));
    CO_ASSERT_TRUE(s.ok());
    EXPECT_EQ((*s)->Protocol(), kEcho);
    EXPECT_EQ((*s)->RemotePeer(), b->ID());
    auto back = co_await EchoThrough(*s, data);
    CO_ASSERT_TRUE(back.ok());
    // Comparing hashes keeps a failure message short instead of printing two 8 MiB buffers.
    EXPECT_EQ(crypto::Sha256(*back), crypto::Sha256(data));

    // This ping runs from b towards a, the opposite direction to the connection and streams used
    // above.
    auto rtt = co_await PingPeer(base::Token().WithTimeout(5s), *b, a->ID());
    EXPECT_TRUE(rtt.ok()) << rtt.error().Message();
    // b registered no handler for this id, so negotiation fails and NewStream returns an error.
    auto unknown = co_await a->NewStream(base::Token().WithTimeout(5s), b->ID(), std::string("/nobody/1.0.0"));
    EXPECT_FALSE(unknown.ok());
  });
}

TEST_F(HostTest, ManyConcurrentStreamsResetAndDeadlines) {
  auto a = MakeHost(1);
  auto b = MakeHost(2);
  ServeEcho(*b);
  std::shared_ptr<Stream> held;
  // This handler only stores the stream and never reads or writes it, so the test can act on the
  // far end directly.
  b->SetStreamHandler("/test/hold/1.0.0", [&held](std::shared_ptr<Stream> s) { held = std::move(s); });
  Run([&]() -> asio::awaitable<void> {
    CO_ASSERT_FALSE(co_await a->Connect(base::Token().WithTimeout(10s), InfoOf(*b)));
    int ok = 0;
    int finished = 0;
    for (int i = 0; i < 100; ++i) {
      // The counters are passed as pointers in parameters for the same frame-lifetime reason as in
      // ServeEcho.
      base::Spawn(io_.get_executor(), [](Host& from, PeerId peer, int* good, int* done) -> asio::awaitable<void> {
        // Each payload is filled with the number of streams already finished, cast to a byte,
        // which is usually 0 at launch.
        Bytes data(64 * 1024, static_cast<uint8_t>(*done));
        auto s = co_await from.NewStream(base::Token().WithTimeout(20s), peer, std::string(kEcho));
        if (s.ok()) {
          auto back = co_await EchoThrough(*s, data);
          if (back.ok() && *back == data) ++*good;
        }
        // done is counted on failure too, so the wait below ends even if a stream could not be
        // opened.
        ++*done;
      }(*a, b->ID(), &ok, &finished));
    }
    // This waits at most 1000 × 20 ms = 20 s, the same as each stream's NewStream timeout.
    for (int i = 0; i < 1000 && finished < 100; ++i) co_await base::Sleep(base::Token(), 20ms);
    EXPECT_EQ(ok, 100);

    // A reset reaches the other side as an error, not as the end of data.
    auto s = co_await a->NewStream(base::Token().WithTimeout(5s), b->ID(), std::string("/test/hold/1.0.0"));
    CO_ASSERT_TRUE(s.ok());
    // The handler runs only after negotiation on b's side, so this polls up to 100 × 10 ms for it
    // to store the stream.
    for (int i = 0; i < 100 && !held; ++i) co_await base::Sleep(base::Token(), 10ms);
    CO_ASSERT_TRUE(held);
    (*s)->Reset();
    Bytes buf(16);
    auto n = co_await held->ReadSome(buf);
    CO_ASSERT_FALSE(n.ok());
    EXPECT_FALSE(n.error().Is(Eof()));

    // A read deadline ends a read that would wait for ever.
    auto quiet = co_await a->NewStream(base::Token().WithTimeout(5s), b->ID(), std::string("/test/hold/1.0.0"));
    CO_ASSERT_TRUE(quiet.ok());
    (*quiet)->SetDeadline(std::chrono::steady_clock::now() + 100ms);
    n = co_await (*quiet)->ReadSome(buf);
    EXPECT_TRUE(n.error().Is(base::DeadlineExceeded()));
  });
}

TEST_F(HostTest, DataWrittenBeforeACloseIsNotLostWhenTheStreamIsDropped) {
  auto a = MakeHost(1);
  auto b = MakeHost(2);
  const Bytes payload(64 * 1024, 0x42);
  b->SetStreamHandler("/test/say/1.0.0", [&](std::shared_ptr<Stream> stream) {
    // The payload is passed by pointer; it is a local of the test body and outlives the spawned
    // writer.
    base::Spawn(io_.get_executor(), [](std::shared_ptr<Stream> s, const Bytes* p) -> asio::awaitable<void> {
      (void)co_await s->Write(*p);
      // Close is the last call, and the handler's last reference to the stream goes when the
      // coroutine returns.
      s->Close();  // and the stream object goes away at once
    }(std::move(stream), &payload));
  });
  Run([&]() -> asio::awaitable<void> {
    CO_ASSERT_FALSE(co_await a->Connect(base::Token().WithTimeout(10s), InfoOf(*b)));
    auto s = co_await a->NewStream(base::Token().WithTimeout(5s), b->ID(), std::string("/test/say/1.0.0"));
    if (!s.ok()) ADD_FAILURE() << s.error().Message();
    CO_ASSERT_TRUE(s.ok());
    co_await base::Sleep(base::Token(), 200ms);  // read only after the other side is long gone
    Bytes got(payload.size());
    // ReadFull succeeds only if exactly payload.size() bytes arrive after the writer is gone.
    EXPECT_FALSE(co_await ReadFull(**s, got));
    EXPECT_EQ(got, payload);
    uint8_t more;
    // One more byte must report Eof, showing that the close arrived as a clean end of data.
    auto n = co_await (*s)->ReadSome({&more, 1});
    EXPECT_TRUE(n.error().Is(Eof())) << n.error().Message();
  });
}

TEST_F(HostTest, DialingTheWrongPeerFails) {
  auto a = MakeHost(1);
  auto b = MakeHost(2);
  Run([&]() -> asio::awaitable<void> {
    // Seed 3 gives a key that no host in this test holds, so the id cannot match the key b proves
    // in the handshake.
    const PeerId impostor = PeerId::FromPublicKey(KeyFromSeed(3).Public());
    const AddrInfo wrong{impostor, b->ListenAddrs()};
    base::Error err = co_await a->Connect(base::Token().WithTimeout(10s), wrong);
    CO_ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("peer id mismatch"), std::string::npos) << err.Message();
    // A failed identity check leaves no connection behind to b.
    EXPECT_TRUE(a->ConnsToPeer(b->ID()).empty());
  });
}

// A peer's addresses are dialled together: one that accepts and never
// speaks does not keep the dial from the good one, and the dial ends when
// the first connects.
TEST_F(HostTest, AnAddressThatNeverAnswersDoesNotHoldUpTheOthers) {
  auto a = MakeHost(1);
  auto b = MakeHost(2);
  // Nothing ever calls Accept on this listener, but the kernel still completes TCP connects to it,
  // so a dial to it stalls after the connect.
  auto mute = tcp::Listener::Listen(io_.get_executor(), Loopback());
  ASSERT_TRUE(mute.ok());
  Run([&]() -> asio::awaitable<void> {
    // The mute address comes first, so a dialer that tried addresses one by one would wait on it.
    const AddrInfo info{b->ID(), {(*mute)->Addr(), b->ListenAddrs()[0]}};
    const auto start = std::chrono::steady_clock::now();
    const base::Error err = co_await a->Connect(base::Token().WithTimeout(20s), info);
    EXPECT_FALSE(err) << err.Message();
    // Finishing under 5 s shows the dial did not wait on the mute address; the timeout given to
    // Connect is 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(a->ConnsToPeer(b->ID()).size(), 1u);
  });
}

TEST_F(HostTest, StalledHandshakeIsCutOffWithoutHarmingOthers) {
  HostConfig config;
  // This applies only to b, so a long handshake cut short must come from b's side.
  config.limits.handshake_timeout = 300ms;
  auto b = MakeHost(2, config);
  auto a = MakeHost(1);
  ServeEcho(*b);
  Run([&]() -> asio::awaitable<void> {
    // A peer that connects and says nothing.
    auto silent = co_await tcp::Dial(io_.get_executor(), b->ListenAddrs()[0], std::nullopt);
    CO_ASSERT_TRUE(silent.ok());
    // a must still connect while the silent connection occupies a handshake slot on b.
    EXPECT_FALSE(co_await a->Connect(base::Token().WithTimeout(10s), InfoOf(*b)));
    Bytes buf(64);
    auto n = co_await base::RunUnder(base::Token().WithTimeout(5s), (*silent)->ReadSome(buf));
    // The header arrives, then the connection is closed when the handshake times out.
    while (n.ok()) n = co_await base::RunUnder(base::Token().WithTimeout(5s), (*silent)->ReadSome(buf));
    // Either a clean Eof or an OS error such as a reset counts as the host hanging up.
    EXPECT_TRUE(n.error().Is(Eof()) || n.error().Errno() != 0) << n.error().Message();
    auto s = co_await a->NewStream(base::Token().WithTimeout(5s), b->ID(), std::string(kEcho));
    EXPECT_TRUE(s.ok());
  });
}

TEST_F(HostTest, ConnectionManagerTrimsOnlyUnprotectedPeers) {
  HostConfig config;
  // With low water 1, high water 2 and no grace, four connections exceed the limit, and trimming
  // can start at once.
  config.conn_manager.low_water = 1;
  config.conn_manager.high_water = 2;
  config.conn_manager.grace = 0s;
  auto hub = MakeHost(10, config);
  std::vector<std::shared_ptr<Host>> others;
  for (uint8_t i = 0; i < 4; ++i) others.push_back(MakeHost(20 + i));
  hub->Protect(others[0]->ID(), "keep");
  hub->Protect(others[0]->ID(), "also");
  // Removing "also" still leaves "keep", so others[0] stays protected.
  EXPECT_TRUE(hub->Unprotect(others[0]->ID(), "also"));
  Run([&]() -> asio::awaitable<void> {
    for (auto& o : others) EXPECT_FALSE(co_await hub->Connect(base::Token().WithTimeout(10s), InfoOf(*o)));
    // Trimming happens on its own after Connect returns, so this gives it 50 ms to act.
    co_await base::Sleep(base::Token(), 50ms);
    EXPECT_LE(hub->Conns().size(), 2u);
    // The protected peer keeps its one connection while the total falls to 2 or fewer.
    EXPECT_EQ(hub->ConnsToPeer(others[0]->ID()).size(), 1u);
  });
}

TEST_F(HostTest, BridgeToALocalSocketWithHalfClose) {
  auto a = MakeHost(1);
  auto b = MakeHost(2);
  // A local TCP service that echoes until the client half-closes.
  auto service = *tcp::Listener::Listen(io_.get_executor(), Loopback());
  base::Spawn(io_.get_executor(), [](tcp::Listener* l) -> asio::awaitable<void> {
    auto conn = co_await l->Accept();
    if (!conn.ok()) co_return;
    Bytes buf(8192);
    for (;;) {
      auto n = co_await (*conn)->ReadSome(buf);
      // A read error, including Eof after the client's half-close, or a failed write ends the
      // loop; CloseWrite then ends the service's own direction.
      if (!n.ok() || co_await (*conn)->Write(ByteView(buf).first(*n))) break;
    }
    (void)co_await (*conn)->CloseWrite();
  }(service.get()));
  BridgeResult bridged;
  bool bridge_done = false;
  b->SetStreamHandler("/test/forward/1.0.0", [&](std::shared_ptr<Stream> stream) {
    base::Spawn(io_.get_executor(), [](std::shared_ptr<Stream> s, Multiaddr target, BridgeResult* out,
                                       bool* done) -> asio::awaitable<void> {
      // The handler dials the local service only after the stream is negotiated, so each remote
      // stream gets its own local connection.
      auto local = co_await tcp::Dial(co_await asio::this_coro::executor, target, std::nullopt);
      if (local.ok()) *out = co_await Bridge(*s, **local);
      *done = true;
    }(std::move(stream), service->Addr(), &bridged, &bridge_done));
  });
  Run([&]() -> asio::awaitable<void> {
    CO_ASSERT_FALSE(co_await a->Connect(base::Token().WithTimeout(10s), InfoOf(*b)));
    auto s = co_await a->NewStream(base::Token().WithTimeout(5s), b->ID(), std::string("/test/forward/1.0.0"));
    CO_ASSERT_TRUE(s.ok());
    Bytes data(4 << 20);
    CO_ASSERT_FALSE(crypto::RandomFill(data));
    auto back = co_await EchoThrough(*s, data);
    CO_ASSERT_TRUE(back.ok());
    EXPECT_EQ(crypto::Sha256(*back), crypto::Sha256(data));
    // Bridge finishes only when both directions have ended, so this polls up to 1 s for it.
    for (int i = 0; i < 100 && !bridge_done; ++i) co_await base::Sleep(base::Token(), 10ms);
    EXPECT_TRUE(bridge_done);
    // Both directions must have carried exactly the 4 MiB sent, with no bytes lost or added.
    EXPECT_EQ(bridged.a_to_b, data.size());
    EXPECT_EQ(bridged.b_to_a, data.size());
    EXPECT_FALSE(bridged.err) << bridged.err.Message();
  });
}

TEST_F(HostTest, IPv6AndUnspecifiedListenAddresses) {
  HostConfig config;
  // Both listen on port 0, so each gets its own port.
  config.listen = {*Multiaddr::Parse("/ip6/::1/tcp/0"), *Multiaddr::Parse("/ip4/0.0.0.0/tcp/0")};
  auto b = MakeHost(2, config);
  auto a = MakeHost(1);
  ServeEcho(*b);
  // The unspecified address is reported as the interfaces' addresses, loopback among them.
  const auto addrs = b->Addrs();
  // This takes the port of the second listen address, the IPv4 wildcard, to build the loopback
  // address expected in Addrs.
  const std::string port = std::to_string(tcp::ToEndpoint(b->ListenAddrs()[1])->port());
  EXPECT_NE(std::find(addrs.begin(), addrs.end(), *Multiaddr::Parse("/ip4/127.0.0.1/tcp/" + port)), addrs.end());
  // A wildcard itself must never be advertised.
  for (const Multiaddr& m : addrs) EXPECT_FALSE(IsUnspecified(m)) << m.ToString();
  Run([&]() -> asio::awaitable<void> {
    // Only the IPv6 address is given, so the resulting connection has to use it.
    const AddrInfo v6{b->ID(), {b->ListenAddrs()[0]}};
    CO_ASSERT_FALSE(co_await a->Connect(base::Token().WithTimeout(10s), v6));
    auto s = co_await a->NewStream(base::Token().WithTimeout(5s), b->ID(), std::string(kEcho));
    CO_ASSERT_TRUE(s.ok());
    EXPECT_TRUE((*s)->Conn().remote_addr.HasProtocol(kIP6));
  });
}

// A peer that completes the handshake by hand and then misbehaves in yamux.
asio::awaitable<base::Result<SecureSession>> HandshakeByHand(asio::any_io_executor ex, const Host& target) {
  // This dials the host's first listen address, as Connect would after trying nothing else.
  auto raw = co_await tcp::Dial(ex, target.ListenAddrs()[0], std::nullopt);
  if (!raw.ok()) co_return raw.error();
  // Only Noise is offered, so negotiation either picks it or fails.
  const std::vector<std::string> noise_only(1, "/noise");
  if (auto p = co_await mss::SelectOneOf(**raw, noise_only); !p.ok()) co_return p.error();
  // Seed 66 gives this hand-made peer a fixed id, which a later check looks up in the host's
  // connection list.
  noise::Noise noise(KeyFromSeed(66));
  // Only yamux is listed as the muxer for the secured session.
  const std::vector<std::string> muxers(1, "/yamux/1.0.0");
  co_return co_await noise.Secure(std::move(*raw), true, target.ID(), muxers);
}

TEST_F(HostTest, OversizedFramesCloseOnlyTheirConnection) {
  auto b = MakeHost(2);
  auto a = MakeHost(1);
  ServeEcho(*b);
  Run([&]() -> asio::awaitable<void> {
    CO_ASSERT_FALSE(co_await a->Connect(base::Token().WithTimeout(10s), InfoOf(*b)));
    auto bad = co_await HandshakeByHand(io_.get_executor(), *b);
    CO_ASSERT_TRUE(bad.ok());
    // A window update with SYN on stream 1 opens a stream without sending any data.
    const auto syn = yamux::EncodeHeader({yamux::Type::kWindowUpdate, yamux::kSyn, 1, 0});
    // The data header claims 100u << 20 = 104,857,600 bytes but no body follows it.
    const auto huge = yamux::EncodeHeader({yamux::Type::kData, 0, 1, 100u << 20});
    // Both headers go out in one vectored write.
    const ByteView frames[] = {syn, huge};
    CO_ASSERT_FALSE(co_await bad->conn->WriteV(frames));
    // The host hangs up on the liar, whatever it had queued for it.
    Bytes buf(4096);
    base::Result<size_t> n = size_t{0};
    // Reads continue until the host closes, at most 1000 reads with 5 s each.
    for (int i = 0; i < 1000 && n.ok(); ++i) {
      n = co_await base::RunUnder(base::Token().WithTimeout(5s), bad->conn->ReadSome(buf));
    }
    EXPECT_FALSE(n.ok());
    // The error must come from the host hanging up, not from the 5 s read timeout.
    EXPECT_FALSE(n.error().Is(base::DeadlineExceeded()));
    // a's separate connection to the same host must be unaffected.
    auto s = co_await a->NewStream(base::Token().WithTimeout(5s), b->ID(), std::string(kEcho));
    EXPECT_TRUE(s.ok());
  });
}

TEST_F(HostTest, EndlessStreamsAreCapped) {
  auto b = MakeHost(2);
  Run([&]() -> asio::awaitable<void> {
    auto bad = co_await HandshakeByHand(io_.get_executor(), *b);
    CO_ASSERT_TRUE(bad.ok());
    const PeerId bad_id = PeerId::FromPublicKey(KeyFromSeed(66).Public());
    // Open streams without end and never negotiate a protocol on them.
    constexpr uint32_t kStreams = 2000;
    // The 2000 SYN headers are joined into one buffer and sent in a single write.
    Bytes frames;
    for (uint32_t i = 0; i < kStreams; ++i) {
      // Stream ids 2i+1 run 1, 3, 5 … 3999, all odd and all distinct.
      const auto syn = yamux::EncodeHeader({yamux::Type::kWindowUpdate, yamux::kSyn, 2 * i + 1, 0});
      frames.insert(frames.end(), syn.begin(), syn.end());
    }
    CO_ASSERT_FALSE(co_await bad->conn->Write(frames));
    // Count the resets that come back; the rest of the streams stay open.
    size_t resets = 0;
    Bytes header(yamux::kHeaderSize);
    // Counting stops once 2000 − 512 = 1488 resets have been seen.
    while (resets < kStreams - 512) {
      // A read error is truthy here; a timeout or close ends the loop.
      auto got = co_await base::RunUnder(base::Token().WithTimeout(5s), ReadFull(*bad->conn, header));
      if (got) break;
      // 1 << 24 is 16 MiB, the largest length this decode accepts.
      auto h = yamux::DecodeHeader(header, 1 << 24);
      CO_ASSERT_TRUE(h.ok());
      // A data frame's body must be consumed, or the next header read would start inside it.
      if (h->type == yamux::Type::kData && h->length > 0) {
        Bytes body(h->length);
        CO_ASSERT_FALSE(co_await ReadFull(*bad->conn, body));
      }
      if (h->flags & yamux::kRst) ++resets;
    }
    EXPECT_GE(resets, kStreams - 512);
    const auto conns = b->ConnsToPeer(bad_id);
    CO_ASSERT_TRUE(conns.size() == 1u);
    // Only one stream over 512 is allowed to remain open on the connection.
    EXPECT_LE(conns[0].streams, 512u + 1);
  });
}

}  // namespace
}  // namespace p2p
