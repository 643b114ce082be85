// What the far side of a benchmark runs on a stream: a sink that reads
// everything and answers with the byte count (8 bytes, big-endian), and the
// tests' echo. Both work on any byte stream: a libp2p stream or a TCP
// connection.
#pragma once

#include <asio/awaitable.hpp>

#include "base/async.h"
#include "p2p/core/byte_stream.h"
#include "p2p/host/host.h"
#include "support/echo.h"

namespace bench {

inline asio::awaitable<void> Sink(p2p::ByteStream& s) {
  p2p::Bytes buf(1 << 20);
  uint64_t total = 0;
  for (;;) {
    auto n = co_await s.ReadSome(buf);
    if (!n.ok()) break;
    total += *n;
  }
  uint8_t count[8];
  for (int i = 0; i < 8; ++i) count[i] = static_cast<uint8_t>(total >> (56 - 8 * i));
  (void)co_await s.Write(p2p::ByteView(count, 8));
  s.Close();
}

// Sends n bytes to a sink and waits for its count: bytes per second, or 0
// when anything failed.
inline asio::awaitable<double> PushToSink(p2p::ByteStream& s, uint64_t n) {
  constexpr size_t kChunk = 1 << 20;
  const p2p::Bytes chunk(kChunk, 0xab);
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t sent = 0; sent < n; sent += kChunk) {
    if (co_await s.Write(chunk)) co_return 0;
  }
  (void)co_await s.CloseWrite();
  uint8_t count[8];
  if (co_await p2p::ReadFull(s, count)) co_return 0;
  co_return static_cast<double>(n) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline constexpr char kSink[] = "/bench/sink/1.0.0";
inline constexpr char kEcho[] = "/bench/echo/1.0.0";

// Serves the sink and the echo on a host under the two protocol ids above.
inline void ServeSinkAndEcho(p2p::Host& host) {
  const auto ex = host.executor();
  host.SetStreamHandler(kSink, [ex](std::shared_ptr<p2p::Stream> stream) {
    base::Spawn(ex, [](std::shared_ptr<p2p::Stream> s) -> asio::awaitable<void> { co_await Sink(*s); }(
                        std::move(stream)));
  });
  host.SetStreamHandler(kEcho, [ex](std::shared_ptr<p2p::Stream> stream) {
    base::Spawn(ex, [](std::shared_ptr<p2p::Stream> s) -> asio::awaitable<void> { co_await testing_support::Echo(*s); }(
                        std::move(stream)));
  });
}

}  // namespace bench
