// What relays and peers send during an introduction: relay hop and stop
// messages read from a stream, reservation vouchers, and hole punch messages.
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>

#include "base/async.h"
#include "p2p/dcutr/dcutr.h"
#include "p2p/record/envelope.h"
#include "p2p/relay/messages.h"
#include "support/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const p2p::ByteView in(data, size);
  (void)p2p::dcutr::ParseMessage(in);
  (void)p2p::OpenEnvelope(in, p2p::relay::kVoucherDomain);
  asio::io_context io;
  testing_support::ScriptedStream stream(p2p::Bytes(data, data + size), 5);
  base::Spawn(io.get_executor(), [](testing_support::ScriptedStream* s) -> asio::awaitable<void> {
    for (int i = 0; i < 4; ++i) {
      p2p::pb::HopMessage hop;
      if (co_await p2p::relay::ReadMessage(*s, &hop)) break;
      p2p::pb::StopMessage stop;
      if (co_await p2p::relay::ReadMessage(*s, &stop)) break;
    }
  }(&stream));
  io.run();
  return 0;
}
