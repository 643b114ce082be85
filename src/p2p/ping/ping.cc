/*
 * Measures one round trip to a peer. It opens a ping stream, writes 32 random bytes and reads
 * exactly 32 back, then returns the elapsed time only if the echo matches what was sent.
 */
#include "p2p/ping/ping.h"

#include "base/async.h"
#include "crypto/crypto.h"

namespace p2p {

asio::awaitable<base::Result<base::Duration>> PingPeer(base::Token token, Host& host, const PeerId& peer,
                                                      StreamOptions options) {
  auto stream = co_await host.NewStream(token, peer, std::string(kPingProtocol), options);
  if (!stream.ok()) co_return stream.error();
  auto s = *stream;
  if (const auto deadline = token.Deadline()) s->SetDeadline(*deadline);
  auto payload = crypto::RandomBytes(32);
  if (!payload.ok()) co_return payload.error();
  // The clock starts only after the random bytes are drawn, so only the write and the echoed read
  // count toward the round trip.
  const auto start = std::chrono::steady_clock::now();
  if (base::Error err = co_await s->Write(*payload)) co_return err;
  Bytes echo(32);
  if (base::Error err = co_await ReadFull(*s, echo)) co_return err;
  const auto rtt = std::chrono::steady_clock::now() - start;
  s->Close();
  if (echo != *payload) co_return base::Error::New("ping: wrong answer");
  co_return std::chrono::duration_cast<base::Duration>(rtt);
}

}  // namespace p2p
