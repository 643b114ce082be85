// Throughput of one stream over TCP + Noise + yamux on loopback, against raw
// loopback TCP and against the cipher alone, all measured in this run; and
// connection setup time (dial to first echoed byte). Sender and receiver run
// on two threads with an event loop each, as two processes would.
//
//   p2p_bench [bytes]      (default 1 GiB)
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/async.h"
#include "crypto/crypto.h"
#include "services.h"
#include "support/loop_thread.h"
#include "p2p/host/host.h"

namespace {

using Loop = testing_support::LoopThread;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using p2p::Bytes;
using p2p::ByteView;

using bench::kEcho;
using bench::kSink;
// The write size for the raw TCP sender and the read buffer for its receiver. A sender writes
// whole 1 MiB chunks while sent < n, so 1 GiB takes 1024 writes.
constexpr size_t kChunk = 1 << 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Do runs the body on the loop's thread and blocks until it finishes. The host is therefore built
// and its sink and echo handlers are registered on its own executor before it is returned.
// Different seed bytes give the two hosts different keys.
std::shared_ptr<p2p::Host> MakeHost(Loop& loop, uint8_t seed) {
  std::shared_ptr<p2p::Host> host;
  loop.Do([&] {
    p2p::HostConfig config;
    config.listen = {*p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/0")};
    host = *p2p::Host::New(loop.io.get_executor(), *p2p::PrivateKey::FromEd25519Seed(Bytes(32, seed)), config);
    bench::ServeSinkAndEcho(*host);
  });
  return host;
}

// Bytes per second through one stream to the sink.
double StreamThroughput(Loop& client_loop, p2p::Host& client, const p2p::PeerId& server, uint64_t bytes) {
  // Runs the whole transfer on the client's loop. The sink's 8-byte count arrives only after it
  // has read everything, so the timing covers delivery and not just the writes.
  return client_loop.Await([](p2p::Host& c, p2p::PeerId peer, uint64_t n) -> asio::awaitable<double> {
    auto s = co_await c.NewStream(base::Token().WithTimeout(10s), peer, std::string(kSink));
    if (!s.ok()) {
      std::fprintf(stderr, "open: %s\n", s.error().Message().c_str());
      co_return 0;
    }
    co_return co_await bench::PushToSink(**s, n);
  }(client, server, bytes));
}

// Bytes per second through a plain TCP connection between the two loops.
double RawTcpThroughput(Loop& a, Loop& b, uint64_t bytes) {
  // The acceptor lives on loop b and binds to port 0, so the kernel picks the port that the sender
  // reads back through local_endpoint.
  asio::ip::tcp::acceptor acceptor(b.io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto endpoint = acceptor.local_endpoint();
  std::promise<void> drained;
  base::Spawn(b.io.get_executor(), [](asio::ip::tcp::acceptor* acc, std::promise<void>* done) -> asio::awaitable<void> {
    auto [ec, peer] = co_await acc->async_accept(base::kUseTuple);
    Bytes buf(kChunk);
    for (;;) {
      // Reads until an error, which includes end of stream after the sender's shutdown_send. The
      // received data itself is thrown away.
      auto [rec, n] = co_await peer.async_read_some(asio::buffer(buf), base::kUseTuple);
      if (rec) break;
    }
    // The single ack byte tells the sender that all of its data has been drained.
    uint8_t ack = 1;
    co_await asio::async_write(peer, asio::buffer(&ack, 1), base::kUseTuple);
    done->set_value();
  }(&acceptor, &drained));
  const double rate = a.Await([](asio::ip::tcp::endpoint ep, uint64_t n) -> asio::awaitable<double> {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket conn{ex};
    co_await conn.async_connect(ep, base::kUseTuple);
    Bytes chunk(kChunk, 0xab);
    const auto start = Clock::now();
    for (uint64_t sent = 0; sent < n; sent += kChunk) co_await asio::async_write(conn, asio::buffer(chunk), base::kUseTuple);
    // Half-closing the send side ends the receiver's read loop. Waiting for the ack then puts the
    // receiver's last reads inside the timed interval.
    conn.shutdown(asio::ip::tcp::socket::shutdown_send);
    uint8_t ack;
    co_await asio::async_read(conn, asio::buffer(&ack, 1), base::kUseTuple);
    co_return static_cast<double>(n) / Seconds(Clock::now() - start);
  }(endpoint, bytes));
  // The receiver holds the acceptor and the promise by pointer, so this waits until it has
  // finished with both before they go out of scope.
  drained.get_future().wait();
  return rate;
}

// Bytes per second sealed by ChaCha20-Poly1305 alone, in messages of size each.
double CipherThroughput(uint64_t bytes, size_t size) {
  auto cipher = *crypto::ChaChaPoly::New(Bytes(32, 1));
  // The 16 extra bytes make room for the tag. Each Seal encrypts the first size bytes in place and
  // writes into the same buffer.
  Bytes buf(size + 16, 0xab);
  uint8_t nonce[12] = {};
  const auto start = Clock::now();
  // Steps through bytes in messages of the given size, changing one nonce byte per message. 1 GiB
  // in 16384-byte messages is 65536 seals.
  for (uint64_t done = 0; done < bytes; done += size) {
    nonce[4]++;
    (void)cipher.Seal(ByteView(nonce, 12), {}, ByteView(buf).first(size), buf.data());
  }
  return static_cast<double>(bytes) / Seconds(Clock::now() - start);
}

// Milliseconds from dialling to the first echoed byte, for fresh connections.
std::vector<double> SetupTimes(Loop& loop, p2p::Host& client, const p2p::AddrInfo& server, int runs) {
  std::vector<double> out;
  for (int i = 0; i < runs + 1; ++i) {
    const double ms = loop.Await([](p2p::Host& c, p2p::AddrInfo info) -> asio::awaitable<double> {
      const auto start = Clock::now();
      if (co_await c.Connect(base::Token().WithTimeout(10s), info)) co_return -1;
      auto s = co_await c.NewStream(base::Token().WithTimeout(10s), info.id, std::string(kEcho));
      if (!s.ok()) co_return -1;
      uint8_t b = 7;
      if (co_await (*s)->Write(ByteView(&b, 1)) || co_await p2p::ReadFull(**s, {&b, 1})) co_return -1;
      const double elapsed = Seconds(Clock::now() - start) * 1000;
      (*s)->Close();
      // Dropping the peer after each echo makes the next iteration dial, secure and multiplex a
      // new connection.
      c.ClosePeer(info.id);
      co_return elapsed;
    }(client, server));
    if (i > 0) out.push_back(ms);  // the first one warms up
    // Consecutive dials are spaced 20 ms apart, outside the timed interval.
    std::this_thread::sleep_for(20ms);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (1ull << 30);
  Loop server_loop, client_loop;
  auto server = MakeHost(server_loop, 1);
  auto client = MakeHost(client_loop, 2);
  p2p::AddrInfo info;
  server_loop.Do([&] { info = {server->ID(), server->ListenAddrs()}; });
  // Connects before any measurement, so the throughput runs use a connection that already exists.
  if (client_loop.Await([](p2p::Host& c, p2p::AddrInfo i) -> asio::awaitable<base::Error> {
        co_return co_await c.Connect(base::Token().WithTimeout(10s), i);
      }(*client, info))) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
  (void)StreamThroughput(client_loop, *client, info.id, 64 << 20);  // warm up; the window grows
  const double stream = StreamThroughput(client_loop, *client, info.id, bytes);
  const double raw = RawTcpThroughput(client_loop, server_loop, bytes);
  const double cipher64k = CipherThroughput(bytes, 65519);
  const double cipher16k = CipherThroughput(bytes, 16384);
  // Drops the connection used for throughput, so that setup timing begins from no connection.
  client_loop.Do([&] { client->ClosePeer(info.id); });
  const auto setup = SetupTimes(client_loop, *client, info, 20);

  std::printf("bytes per run:                       %llu\n", static_cast<unsigned long long>(bytes));
  std::printf("raw loopback TCP:                    %8.1f MB/s\n", raw / 1e6);
  std::printf("ChaCha20-Poly1305, 64 KiB messages:  %8.1f MB/s\n", cipher64k / 1e6);
  std::printf("ChaCha20-Poly1305, 16 KiB messages:  %8.1f MB/s\n", cipher16k / 1e6);
  std::printf("one stream, TCP+Noise+yamux:         %8.1f MB/s  (%.2f of the cipher, %.2f of raw TCP)\n",
              stream / 1e6, stream / cipher64k, stream / raw);
  // The sample at index size/2 is the upper of the two middle values when the count is even, which
  // is index 10 of 20.
  std::printf("setup, dial to first echoed byte:    median %.2f ms, min %.2f, max %.2f (%zu runs)\n",
              setup[setup.size() / 2], setup.front(), setup.back(), setup.size());
  client_loop.Do([&] { client->Close(); });
  server_loop.Do([&] { server->Close(); });
  return 0;
}
