/*
 * Copies both ways between two streams, running one Copy per direction together through asio's &&
 * operator. The two directions share a failed flag. The first one to fail closes both streams,
 * which fails the other direction's pending read or write. An orderly end is passed on as
 * CloseWrite.
 */
#include "p2p/core/bridge.h"

#include <asio/experimental/awaitable_operators.hpp>

#include "base/async.h"

namespace p2p {
namespace {

constexpr size_t kBuffer = 64 * 1024;

struct Direction {
  uint64_t bytes = 0;
  base::Error err;
};

asio::awaitable<void> Copy(ByteStream& from, ByteStream& to, Direction* d, bool* failed, ByteStream* other) {
  // Cancellation does not throw at this coroutine's suspension points, so each direction still
  // records its error and runs its cleanup.
  co_await asio::this_coro::throw_if_cancelled(false);
  Bytes buf(kBuffer);
  for (;;) {
    auto n = co_await from.ReadSome(buf);
    if (!n.ok()) {
      if (n.error().Is(Eof())) {
        if (base::Error err = co_await to.CloseWrite()) d->err = err;
      } else {
        d->err = n.error();
      }
      break;
    }
    if (base::Error err = co_await to.Write(ByteView(buf).first(*n))) {
      d->err = err;
      break;
    }
    d->bytes += *n;
  }
  if (d->err && !*failed) {
    *failed = true;
    from.Close();  // ends the other direction's pending operations
    other->Close();
  }
}

}  // namespace

asio::awaitable<BridgeResult> Bridge(ByteStream& a, ByteStream& b) {
  using namespace asio::experimental::awaitable_operators;
  Direction ab, ba;
  bool failed = false;
  co_await (Copy(a, b, &ab, &failed, &b) && Copy(b, a, &ba, &failed, &a));
  // When both directions failed, the a-to-b error is reported.
  BridgeResult r{ab.bytes, ba.bytes, ab.err ? ab.err : ba.err};
  co_return r;
}

}  // namespace p2p
