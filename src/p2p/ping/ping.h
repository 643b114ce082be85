// The libp2p ping ("/ipfs/ping/1.0.0"), client side: 32 random bytes out,
// the same 32 back. The host answers pings by itself.
#pragma once

#include <asio/awaitable.hpp>

#include "base/duration.h"
#include "base/token.h"
#include "p2p/host/host.h"

namespace p2p {

// One round trip to the peer on a new ping stream.
asio::awaitable<base::Result<base::Duration>> PingPeer(base::Token token, Host& host, const PeerId& peer,
                                                      StreamOptions options);
inline asio::awaitable<base::Result<base::Duration>> PingPeer(base::Token token, Host& host, const PeerId& peer) {
  return PingPeer(std::move(token), host, peer, StreamOptions{});
}

}  // namespace p2p
