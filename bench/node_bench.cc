// Forwards between two members on one LAN (a loopback-only network
// namespace of the benchmark's own, with mDNS on lo), each on a thread of
// its own like the local services, against the plain libp2p stream
// underneath, measured in the same run:
// - opening: a forward on a fresh connection (LAN table filled, dial,
//   Noise, yamux, membership handshake, port request, first echoed byte)
//   against dialling the same member and echoing a byte on a plain stream;
// - throughput: a forward into a TCP sink on the member's 127.0.0.1
//   against a libp2p stream into a sink on the member's host.
//
//   node_bench [bytes]      (default 1 GiB)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "network/secret.h"
#include "node/presence.h"
#include "node/streams.h"
#include "p2p/tcp/tcp.h"
#include "services.h"
#include "support/loop_thread.h"
#include "support/echo.h"
#include "support/private_net.h"

namespace {

using namespace std::chrono_literals;
using Loop = testing_support::LoopThread;
using Clock = std::chrono::steady_clock;
using torv::node::Presence;

constexpr int kOpenRuns = 30;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::shared_ptr<Presence> Up(Loop& loop, const std::string& secret, const std::string& name) {
  auto up = loop.Await(torv::node::BringUp(base::Token().WithTimeout(20s), secret, name, "bench", {},
                                           {"/ip4/127.0.0.1/tcp/0"}));
  if (!up.ok()) {
    std::fprintf(stderr, "bring-up: %s\n", up.error().Message().c_str());
    std::exit(1);
  }
  return up->presence;
}

// A TCP service on 127.0.0.1, on a loop of its own as a separate program
// would be; its port.
uint16_t Serve(Loop& loop, testing_support::ConnBody body) {
  std::shared_ptr<p2p::tcp::Listener> listener =
      *p2p::tcp::Listener::Listen(loop.io.get_executor(), *p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/0"));
  base::Spawn(loop.io.get_executor(), testing_support::ServeTcp(listener, std::move(body)));
  return listener->Port();
}

// Milliseconds from nothing to an echoed byte, on a fresh connection each
// time: through a forward, or (port 0) on a plain libp2p stream.
std::vector<double> OpenTimes(Loop& loop, Presence& self, const std::string& secret, p2p::AddrInfo member,
                              uint16_t port) {
  std::vector<double> out;
  for (int i = 0; i < kOpenRuns; ++i) {
    out.push_back(loop.Await([](Presence& p, std::string sec, p2p::AddrInfo m, uint16_t echo) -> asio::awaitable<double> {
      p.Host->ClosePeer(m.id);
      const auto start = Clock::now();
      base::Result<std::shared_ptr<p2p::Stream>> s = base::Error::New("not opened");
      if (echo != 0) {
        s = co_await torv::node::OpenForward(base::Token().WithTimeout(20s), *p.Host, sec, "beta", p.LAN, nullptr,
                                             echo);
      } else if (!co_await p.Host->Connect(base::Token().WithTimeout(20s), m)) {
        s = co_await p.Host->NewStream(base::Token().WithTimeout(20s), m.id, std::string(bench::kEcho));
      }
      if (!s.ok()) co_return -1;
      uint8_t b[1] = {7};
      if (co_await (*s)->Write(b) || co_await p2p::ReadFull(**s, b)) co_return -1;
      const double ms = Ms(Clock::now() - start);
      (*s)->Close();
      co_return ms;
    }(self, secret, member, port)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

double ForwardThroughput(Loop& loop, Presence& self, const std::string& secret, uint16_t sink, uint64_t bytes) {
  return loop.Await([](Presence& p, std::string sec, uint16_t port, uint64_t n) -> asio::awaitable<double> {
    auto s = co_await torv::node::OpenForward(base::Token().WithTimeout(20s), *p.Host, sec, "beta", p.LAN, nullptr,
                                              port);
    co_return s.ok() ? co_await bench::PushToSink(**s, n) : 0;
  }(self, secret, sink, bytes));
}

double StreamThroughput(Loop& loop, Presence& self, p2p::PeerId member, uint64_t bytes) {
  return loop.Await([](Presence& p, p2p::PeerId m, uint64_t n) -> asio::awaitable<double> {
    auto s = co_await p.Host->NewStream(base::Token().WithTimeout(20s), m, std::string(bench::kSink));
    co_return s.ok() ? co_await bench::PushToSink(**s, n) : 0;
  }(self, member, bytes));
}

void Report(const char* what, const std::vector<double>& t) {
  std::printf("%-44s median %6.2f ms, min %6.2f, max %6.2f (%zu runs)\n", what, t[t.size() / 2], t.front(), t.back(),
              t.size());
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (1ull << 30);
  const std::string why = testing_support::EnterPrivateNetwork();
  if (!why.empty()) {
    std::printf("node_bench skipped: %s\n", why.c_str());
    return 0;
  }
  setenv("TORV_MDNS_INTERFACE", "loopback", 1);
  const std::string secret = *torv::network::NewSecret();
  Loop member_loop, opener_loop, service_loop;
  auto member = Up(member_loop, secret, "beta");
  auto opener = Up(opener_loop, secret, "alpha");
  p2p::AddrInfo at;
  member_loop.Do([&] {
    bench::ServeSinkAndEcho(*member->Host);
    at = {member->Host->ID(), member->Host->ListenAddrs()};
  });
  const uint16_t echo = Serve(service_loop, testing_support::Echo);
  const uint16_t sink = Serve(service_loop, bench::Sink);

  const auto forward_open = OpenTimes(opener_loop, *opener, secret, at, echo);  // the first fills the LAN table
  const auto stream_open = OpenTimes(opener_loop, *opener, secret, at, 0);
  (void)ForwardThroughput(opener_loop, *opener, secret, sink, 64 << 20);  // warm up; the window grows
  const double forward = ForwardThroughput(opener_loop, *opener, secret, sink, bytes);
  const double stream = StreamThroughput(opener_loop, *opener, at.id, bytes);
  if (forward_open.front() < 0 || stream_open.front() < 0 || forward == 0 || stream == 0) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }

  std::printf("bytes per run:                               %llu\n", static_cast<unsigned long long>(bytes));
  Report("plain stream, dial to first echoed byte:", stream_open);
  Report("forward, dial to first echoed byte:", forward_open);
  std::printf("forward opening against plain stream:        %.2f (medians)\n",
              forward_open[forward_open.size() / 2] / stream_open[stream_open.size() / 2]);
  std::printf("plain stream into a sink:                    %8.1f MB/s\n", stream / 1e6);
  std::printf("forward into a sink on 127.0.0.1:            %8.1f MB/s  (%.2f of the plain stream)\n", forward / 1e6,
              forward / stream);
  opener_loop.Do([&] { (void)opener->Close(); });
  member_loop.Do([&] { (void)member->Close(); });
  return 0;
}
