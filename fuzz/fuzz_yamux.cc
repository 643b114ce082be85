// Bytes a peer sends over a yamux session: headers alone, and a whole
// session reading them, opening and answering streams as it goes.
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>

#include "base/async.h"
#include "p2p/yamux/session.h"
#include "support/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t off = 0; off + p2p::yamux::kHeaderSize <= size; off += p2p::yamux::kHeaderSize) {
    (void)p2p::yamux::DecodeHeader({data + off, p2p::yamux::kHeaderSize}, 1 << 20);
  }
  asio::io_context io;
  p2p::yamux::Config config;
  config.ping_interval = std::chrono::hours(1);
  auto session = p2p::yamux::Session::New(
      io.get_executor(), std::make_unique<testing_support::ScriptedStream>(p2p::Bytes(data, data + size), 13),
      size % 2 == 0, p2p::ConnInfo{}, config);
  std::vector<std::shared_ptr<p2p::yamux::YamuxStream>> streams;
  session->Start(
      [&](std::shared_ptr<p2p::yamux::YamuxStream> s) {
        // Read what arrives on every other stream; leave the rest unread.
        if (s->id() % 4 == 0) {
          base::Spawn(io.get_executor(), [](std::shared_ptr<p2p::yamux::YamuxStream> st) -> asio::awaitable<void> {
            uint8_t buf[512];
            while ((co_await st->ReadSome(buf)).ok()) {
            }
          }(s));
        }
        streams.push_back(std::move(s));
      },
      [](const base::Error&) {});
  io.run_for(std::chrono::seconds(2));
  session->Close();
  streams.clear();
  io.run_for(std::chrono::milliseconds(10));
  return 0;
}
