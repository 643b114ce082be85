// Reaching a member by name: its peer ID follows from the secret and the
// name; its addresses come from a direct connection that already exists,
// then the LAN table, then its switchboards ("<switchboard>/p2p-circuit").
// A relayed connection is only an introduction: data streams wait for the
// hole punch to make it direct, then try the member's own addresses, and
// fail rather than use the relay.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/token.h"
#include "network/reach.h"
#include "node/lan_discovery.h"
#include "node/reserve.h"
#include "p2p/host/host.h"

namespace torv::node {

// Where a member's switchboards come from when it is not on the LAN: a
// cached DHT lookup, or the fixed list the user named.
using ReachFallback = std::function<asio::awaitable<base::Result<network::ReachInfo>>(base::Token)>;

inline constexpr base::Duration kLANLookupWait = std::chrono::seconds(3);
inline constexpr base::Duration kDirectWait = std::chrono::seconds(10);
inline constexpr base::Duration kDirectPoll = std::chrono::milliseconds(100);
inline constexpr base::Duration kForcedDirectDial = std::chrono::seconds(5);
inline constexpr char kForceDirectReason[] = "torv: data streams must not use the relay";

struct MemberStream {
  std::shared_ptr<p2p::Stream> stream;
  p2p::PeerId peer;
};

// Finds the member named name and opens a stream for protocol on a
// connection to it, a direct one when requireDirect is set. lan and
// fallback may be null. Warnings (a switchboard string that does not
// parse) go to warn.
asio::awaitable<base::Result<MemberStream>> dialMember(base::Token token, p2p::Host& host, std::string secret,
                                                       std::string name, std::shared_ptr<LANDiscovery> lan,
                                                       ReachFallback fallback, std::string protocol,
                                                       bool requireDirect, Warn warn);
// The same, warning on standard error.
asio::awaitable<base::Result<MemberStream>> dialMember(base::Token token, p2p::Host& host, std::string secret,
                                                       std::string name, std::shared_ptr<LANDiscovery> lan,
                                                       ReachFallback fallback, std::string protocol,
                                                       bool requireDirect);

// Connects to peer at addrs and opens the stream; with requireDirect it
// first makes sure the connection is direct.
asio::awaitable<base::Result<std::shared_ptr<p2p::Stream>>> connectAndOpen(base::Token token, p2p::Host& host,
                                                                           p2p::PeerId peer,
                                                                           std::vector<p2p::Multiaddr> addrs,
                                                                           std::string protocol, bool requireDirect);

// Whether a direct connection to peer exists within maxWait, looking
// every 100 ms; false also when the token ends.
asio::awaitable<bool> awaitDirect(base::Token token, p2p::Host& host, p2p::PeerId peer, base::Duration maxWait);

// Whether any open connection to peer is not relayed.
bool isDirect(const p2p::Host& host, const p2p::PeerId& peer);

// Dials the peer's known addresses that are neither relayed nor loopback,
// public ones first, each group for at most 5 seconds; true when a direct
// connection exists afterwards.
asio::awaitable<bool> dialKnownDirect(base::Token token, p2p::Host& host, p2p::PeerId peer);

}  // namespace torv::node
