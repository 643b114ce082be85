// The echo that tests and benchmarks run on the far side of a stream, the
// near side that sends data through it and reads it back, and a local TCP
// service to run such a far side. They work on any byte stream: a libp2p
// stream, a forward, a TCP connection.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "base/async.h"
#include "base/async_sync.h"
#include "p2p/core/byte_stream.h"
#include "p2p/tcp/tcp.h"

namespace testing_support {

// Sends back every byte until the input ends, then ends its own output.
inline asio::awaitable<void> Echo(p2p::ByteStream& s) {
  p2p::Bytes buf(64 * 1024);
  for (;;) {
    auto n = co_await s.ReadSome(buf);
    if (!n.ok() || co_await s.Write(p2p::ByteView(buf).first(*n))) break;
  }
  (void)co_await s.CloseWrite();
}

// Writes data and ends the output while reading everything that comes back
// until the other side ends its output. Fails when the read or the write
// failed.
inline asio::awaitable<base::Result<p2p::Bytes>> EchoThrough(std::shared_ptr<p2p::ByteStream> s,
                                                             const p2p::Bytes& data) {
  struct Writer {
    explicit Writer(asio::any_io_executor ex) : done(std::move(ex)) {}
    base::Notifier done;
    bool finished = false;
    bool failed = false;
  };
  auto writer = std::make_shared<Writer>(co_await asio::this_coro::executor);
  base::Spawn(co_await asio::this_coro::executor,
              [](std::shared_ptr<p2p::ByteStream> out, const p2p::Bytes& in,
                 std::shared_ptr<Writer> w) -> asio::awaitable<void> {
                w->failed = static_cast<bool>(co_await out->Write(in)) || static_cast<bool>(co_await out->CloseWrite());
                w->finished = true;
                w->done.Notify();
              }(s, data, writer));
  p2p::Bytes back, buf(256 * 1024);
  base::Error read_err;
  for (;;) {
    auto n = co_await s->ReadSome(buf);
    if (!n.ok()) {
      if (!n.error().Is(p2p::Eof())) read_err = n.error();
      break;
    }
    back.insert(back.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n));
  }
  if (read_err) s->Close();  // so that the writer ends too; it reads data until then
  while (!writer->finished) co_await writer->done.Wait();
  if (read_err) co_return read_err;
  if (writer->failed) co_return base::Error::New("write failed");
  co_return back;
}

using ConnBody = std::function<asio::awaitable<void>(p2p::ByteStream&)>;

// Accepts on listener until it is closed, running body on each connection
// on a task of its own.
inline asio::awaitable<void> ServeTcp(std::shared_ptr<p2p::tcp::Listener> listener, ConnBody body) {
  for (;;) {
    auto c = co_await listener->Accept();
    if (!c.ok()) co_return;
    base::Spawn(co_await asio::this_coro::executor,
                [](std::unique_ptr<p2p::tcp::TcpConn> conn, ConnBody b) -> asio::awaitable<void> {
                  co_await b(*conn);
                }(std::move(*c), body));
  }
}

}  // namespace testing_support
