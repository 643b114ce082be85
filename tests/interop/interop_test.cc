// torv's libp2p stack against js-libp2p, an independent implementation, over
// TCP on loopback, both ways.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/async.h"
#include "crypto/crypto.h"
#include "js_peer.h"
#include "p2p/host/host.h"
#include "p2p/ping/ping.h"
#include "p2p/relay/client.h"
#include "p2p/relay/service.h"
#include "support/echo.h"
#include "support/loop_thread.h"

namespace {

using namespace std::chrono_literals;
using interop::JsPeer;
using interop::Json;
using p2p::Bytes;
using p2p::ByteView;

// The protocol served by our echo handler and asked of the js peers.
constexpr char kEcho[] = "/torv-test/echo/1.0.0";

// Builds a 64-character hex seed from 32 bytes. SeedHex(2, false) is "02" repeated 32 times.
// SeedHex(1, true) is "0102…1f20", with each byte one more than the last.
std::string SeedHex(uint8_t first, bool counting) {
  std::string hex;
  for (int i = 0; i < 32; ++i) {
    const uint8_t b = counting ? static_cast<uint8_t>(first + i) : first;
    hex += base::HexEncode(ByteView(&b, 1));
  }
  return hex;
}

class Interop : public ::testing::Test {
 protected:
  // On skip, loop_ stays empty, which TearDown checks.
  void SetUp() override {
    if (auto why = interop::Unavailable()) GTEST_SKIP() << *why;
    loop_.emplace();
    OnLoop([this] {
      p2p::HostConfig config;
      config.listen = {*p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/0")};
      config.agent_version = "torv/interop";
      // A fixed seed gives our host the same peer ID on every run.
      host_ = *p2p::Host::New(loop_->io.get_executor(), *p2p::PrivateKey::FromEd25519Seed(Bytes(32, 7)), config);
      ServeEcho();
    });
  }
  void TearDown() override {
    if (!loop_) return;
    // The host is closed on its own loop before loop_ is reset, since the host's executor belongs
    // to that loop.
    OnLoop([this] {
      host_->Close();
      host_.reset();
    });
    loop_.reset();
  }

  // Runs fn on the event loop and waits for it.
  template <typename Fn>
  void OnLoop(Fn fn) {
    loop_->Do(std::move(fn));
  }
  // Runs a coroutine made by fn on the event loop and returns its result.
  template <typename Fn>
  auto Await(Fn fn) {
    return loop_->Await(fn());  // fn outlives the coroutine it makes: Await waits for it
  }

  // Each incoming stream gets its own coroutine, which reads up to 64 KiB at a time and writes it
  // back. At EOF it half-closes its write side. A read error other than EOF is counted in
  // echo_errors_. A failed write ends the stream without CloseWrite.
  void ServeEcho(bool allow_limited = false) {
    host_->SetStreamHandler(kEcho, [this](std::shared_ptr<p2p::Stream> stream) {
      base::Spawn(loop_->io.get_executor(), [](std::shared_ptr<p2p::Stream> s, int* resets) -> asio::awaitable<void> {
        Bytes buf(64 * 1024);
        for (;;) {
          auto n = co_await s->ReadSome(buf);
          if (!n.ok()) {
            // echo_errors_ changes only on the loop thread, so tests read it through OnLoop.
            if (!n.error().Is(p2p::Eof())) ++*resets;
            break;
          }
          if (co_await s->Write(ByteView(buf).first(*n))) co_return;
        }
        (void)co_await s->CloseWrite();
      }(std::move(stream), &echo_errors_));
    }, allow_limited);
  }
  std::string OurAddr() {
    std::string addr;
    OnLoop([&] { addr = host_->ListenAddrs().at(0).ToString() + "/p2p/" + host_->ID().ToString(); });
    return addr;
  }

  p2p::AddrInfo InfoOf(const JsPeer& js) {
    // Uses the first address the js peer reports; at() throws if it reports none.
    return *p2p::AddrInfoFromMultiaddr(*p2p::Multiaddr::Parse(js.addrs().at(0)));
  }

  // Sends data to the js echo protocol and returns what came back.
  base::Result<Bytes> EchoThroughJs(const p2p::PeerId& js, const Bytes& data) {
    return Await([&]() -> asio::awaitable<base::Result<Bytes>> {
      auto s = co_await host_->NewStream(base::Token().WithTimeout(30s), js, std::string(kEcho));
      if (!s.ok()) co_return s.error();
      co_return co_await testing_support::EchoThrough(*s, data);
    });
  }

  // Optional so that SetUp can skip the test without starting a loop thread.
  std::optional<testing_support::LoopThread> loop_;
  std::shared_ptr<p2p::Host> host_;
  int echo_errors_ = 0;
};

TEST_F(Interop, JsDerivesTheSamePeerId) {
  // A fixed seed must give the same peer ID in both implementations.
  JsPeer js(SeedHex(1, true));
  EXPECT_EQ(js.peer_id(), "12D3KooWJ1TsijH7H5F74hfAD5XishQz3sxrmAtVY37GtNd9CqYf");
}

TEST_F(Interop, WeDialJs) {
  JsPeer js(SeedHex(2, false));
  const p2p::AddrInfo info = InfoOf(js);
  const std::string our_id = host_->ID().ToString();
  base::Error err = Await([&]() -> asio::awaitable<base::Error> {
    co_return co_await host_->Connect(base::Token().WithTimeout(15s), info);
  });
  ASSERT_FALSE(err) << err.Message();

  // Identify, both ways.
  const Json ident = js.WaitEvent([&](const Json& e) { return e["event"] == "identify" && e["peerId"] == our_id; });
  ASSERT_FALSE(ident.is_null());
  EXPECT_EQ(ident["agentVersion"], "torv/interop");
  EXPECT_EQ(ident["protocolVersion"], "ipfs/0.1.0");
  const auto& protocols = ident["protocols"];
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), kEcho), protocols.end());
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), "/ipfs/ping/1.0.0"), protocols.end());
  EXPECT_FALSE(ident["listenAddrs"].empty());
  EXPECT_TRUE(ident["observedAddr"].is_string());
  std::string agent;
  // Our record of the js agent fills in asynchronously, so this polls up to 100 × 20 ms, about 2
  // s.
  for (int i = 0; i < 100 && agent.empty(); ++i) {
    OnLoop([&] { agent = host_->Peerstore().Agent(info.id); });
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(agent.starts_with("js-libp2p/")) << agent;
  bool knows_echo = false;
  std::vector<p2p::Multiaddr> observed;
  OnLoop([&] {
    knows_echo = host_->Peerstore().SupportsProtocol(info.id, kEcho);
    observed = host_->ObservedAddrs();
  });
  EXPECT_TRUE(knows_echo);
  EXPECT_FALSE(observed.empty());

  // 8 MiB through their echo, with half-close.
  Bytes data(8 << 20);
  ASSERT_FALSE(crypto::RandomFill(data));
  auto back = EchoThroughJs(info.id, data);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(crypto::Sha256(*back), crypto::Sha256(data));

  // 8 MiB through ours, and 100 streams at once.
  Json echo = js.Command({{"cmd", "echo"}, {"peer", our_id}, {"bytes", 8 << 20}, {"protocol", kEcho}});
  EXPECT_EQ(echo["ok"], true) << echo.dump();
  EXPECT_EQ(echo["match"], true) << echo.dump();
  // 100 streams of 65,536 bytes each, so all 100 must match.
  Json many = js.Command({{"cmd", "echoMany"}, {"peer", our_id}, {"streams", 100}, {"bytes", 65536}});
  EXPECT_EQ(many["matched"], 100) << many.dump();

  // Pings both ways.
  Json ping = js.Command({{"cmd", "ping"}, {"peer", our_id}});
  EXPECT_EQ(ping["ok"], true) << ping.dump();
  auto rtt = Await([&]() -> asio::awaitable<base::Result<base::Duration>> {
    co_return co_await p2p::PingPeer(base::Token().WithTimeout(10s), *host_, info.id);
  });
  EXPECT_TRUE(rtt.ok()) << rtt.error().Message();

  // A stream they reset ends with an error on ours; the connection lives on.
  int errors_before = 0;
  // Counts before the reset, then polls up to about 2 s for exactly one new error from the echo
  // handler.
  OnLoop([&] { errors_before = echo_errors_; });
  Json reset = js.Command({{"cmd", "reset"}, {"peer", our_id}, {"protocol", kEcho}});
  EXPECT_EQ(reset["ok"], true) << reset.dump();
  int errors_after = errors_before;
  for (int i = 0; i < 100 && errors_after == errors_before; ++i) {
    std::this_thread::sleep_for(20ms);
    OnLoop([&] { errors_after = echo_errors_; });
  }
  EXPECT_EQ(errors_after, errors_before + 1);
  // A small echo afterwards shows the connection still works.
  echo = js.Command({{"cmd", "echo"}, {"peer", our_id}, {"bytes", 1000}, {"protocol", kEcho}});
  EXPECT_EQ(echo["match"], true) << echo.dump();
}

TEST_F(Interop, JsDialsUs) {
  JsPeer js(SeedHex(3, false));
  std::string addr;
  OnLoop([&] { addr = host_->ListenAddrs().at(0).ToString() + "/p2p/" + host_->ID().ToString(); });
  // The js peer dials our first listen address with our peer ID appended.
  Json dial = js.Command({{"cmd", "dial"}, {"addr", addr}});
  ASSERT_EQ(dial["ok"], true) << dial.dump();
  EXPECT_EQ(dial["peerId"], host_->ID().ToString());
  EXPECT_EQ(dial["encryption"], "/noise");
  EXPECT_EQ(dial["multiplexer"], "/yamux/1.0.0");

  Json echo = js.Command({{"cmd", "echo"}, {"peer", host_->ID().ToString()}, {"bytes", 8 << 20}, {"protocol", kEcho}});
  EXPECT_EQ(echo["match"], true) << echo.dump();

  const p2p::PeerId js_id = *p2p::PeerId::Parse(js.peer_id());
  Bytes data(1 << 20, 0x5a);
  auto back = EchoThroughJs(js_id, data);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, data);
  size_t conns = 0;
  OnLoop([&] { conns = host_->ConnsToPeer(js_id).size(); });
  EXPECT_EQ(conns, 1u);  // the stream went over their connection, not a new one
}

TEST_F(Interop, JsPeersMeetThroughOurRelay) {
  std::shared_ptr<p2p::relay::Service> service;
  // Our host is turned into a relay for the two js peers.
  OnLoop([&] { service = p2p::relay::Service::Start(host_); });
  JsPeer b(SeedHex(4, false), {"--relay-client"});
  JsPeer a(SeedHex(5, false), {"--relay-client"});
  const std::string relay = OurAddr();
  Json reserved = b.Command({{"cmd", "reserve"}, {"relay", relay}});
  ASSERT_EQ(reserved["ok"], true) << reserved.dump();
  reserved = b.Command({{"cmd", "reserve"}, {"relay", relay}});  // a renewal, not a second slot
  size_t reservations = 0;
  OnLoop([&] { reservations = service->NumReservations(); });
  // After two reserve calls from the same peer, the service still holds one reservation.
  EXPECT_EQ(reservations, 1u);

  Json dial = a.Command({{"cmd", "dial"}, {"addr", relay + "/p2p-circuit/p2p/" + b.peer_id()}});
  ASSERT_EQ(dial["ok"], true) << dial.dump();
  // The js peer must see the circuit connection as limited.
  EXPECT_EQ(dial["limited"], true);
  Json echo = a.Command({{"cmd", "echo"}, {"peer", b.peer_id()}, {"bytes", 32 * 1024}, {"limited", true}});
  EXPECT_EQ(echo["match"], true) << echo.dump();
  EXPECT_EQ(echo["limited"], true);
  // More than the relay carries in one direction: the circuit is cut.
  echo = a.Command({{"cmd", "echo"}, {"peer", b.peer_id()}, {"bytes", 256 * 1024}, {"limited", true}});
  EXPECT_NE(echo["match"], true) << echo.dump();
}

TEST_F(Interop, WeAreReachedThroughAJsRelay) {
  JsPeer relay(SeedHex(6, false), {"--relay-server"});
  JsPeer a(SeedHex(8, false), {"--relay-client"});
  std::shared_ptr<p2p::relay::Client> client;
  OnLoop([&] {
    client = p2p::relay::Client::Attach(host_);
    // Echo is registered again with allow_limited, so the echo over the limited circuit below is
    // served.
    ServeEcho(/*allow_limited=*/true);
  });
  const p2p::AddrInfo relay_info = InfoOf(relay);
  auto reservation = Await([&]() -> asio::awaitable<base::Result<p2p::relay::Reservation>> {
    co_return co_await client->Reserve(base::Token().WithTimeout(15s), relay_info);
  });
  ASSERT_TRUE(reservation.ok()) << reservation.error().Message();
  // The js relay states two minutes in milliseconds; it is still two minutes.
  EXPECT_EQ(reservation->limit.duration, 2min);
  // The reservation's expiry must lie more than an hour ahead.
  EXPECT_GT(reservation->expire, std::chrono::system_clock::now() + 1h);

  const std::string circuit = relay.addrs().at(0) + "/p2p-circuit/p2p/" + host_->ID().ToString();
  Json dial = a.Command({{"cmd", "dial"}, {"addr", circuit}});
  ASSERT_EQ(dial["ok"], true) << dial.dump();
  EXPECT_EQ(dial["limited"], true);
  Json echo = a.Command({{"cmd", "echo"}, {"peer", host_->ID().ToString()}, {"bytes", 16 * 1024},
                         {"protocol", kEcho}, {"limited", true}});
  EXPECT_EQ(echo["match"], true) << echo.dump();
  bool limited = false;
  OnLoop([&] {
    // The check passes if any of our connections to a is marked limited.
    for (const auto& c : host_->ConnsToPeer(*p2p::PeerId::Parse(a.peer_id()))) limited = limited || c.info.limited;
  });
  EXPECT_TRUE(limited);
}

}  // namespace
