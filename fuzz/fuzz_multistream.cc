// multistream-select messages from a peer, parsed directly and through the
// listener's negotiation.
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>

#include "base/async.h"
#include "p2p/mss/multistream.h"
#include "support/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)p2p::mss::ParseMessage({data, size});
  asio::io_context io;
  // The stream is owned outside the coroutine and outlives io.run, which returns once the
  // negotiation coroutine ends.
  auto stream = std::make_unique<testing_support::ScriptedStream>(p2p::Bytes(data, data + size), 7);
  // Runs the listener's negotiation over the input, and only the yamux protocol id is accepted.
  base::Spawn(io.get_executor(), [](testing_support::ScriptedStream* s) -> asio::awaitable<void> {
    (void)co_await p2p::mss::Negotiate(*s, [](std::string_view p) { return p == "/yamux/1.0.0"; });
  }(stream.get()));
  io.run();
  return 0;
}
