// A member's host: the libp2p host of one network membership, with the
// identity derived from the secret and the node name, the relay client and
// hole punching, the ping and forward handlers, and the LAN advertisement.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "base/token.h"
#include "node/lan_discovery.h"
#include "p2p/host/host.h"
#include "p2p/relay/client.h"

namespace torv::node {

// Where a host listens when the caller names nothing: every transport we
// have on an ephemeral port, IPv4 and IPv6. Relayed connections through
// switchboards are always accepted besides.
std::vector<std::string> defaultListen();

// One running host of one membership. Used from the loop's tasks only.
struct Presence {
  std::shared_ptr<p2p::Host> Host;
  std::string Name;   // this node's name in the network
  std::string Label;  // the membership's local name
  std::shared_ptr<LANDiscovery> LAN;  // null when LAN discovery could not start
  std::shared_ptr<p2p::relay::Client> relays;

  // Stops LAN discovery (withdrawing the advertisement), then closes the
  // host with every connection and stream of this membership.
  base::Error Close();
  // Reserves on the switchboards again; the result as for BringUp.
  asio::awaitable<base::Result<std::vector<std::string>>> Refresh(base::Token token,
                                                                  std::vector<std::string> switchboards);
};

struct BroughtUp {
  std::shared_ptr<Presence> presence;
  // The switchboards on which a reservation succeeded, as given, in order.
  std::vector<std::string> reserved;
};

// Builds and starts the host of one membership. listen empty: the
// defaults. switchboards empty: LAN only (and LAN discovery must start).
// The token bounds only the reservations. Nothing is left open on failure.
asio::awaitable<base::Result<BroughtUp>> BringUp(base::Token token, std::string secret, std::string name,
                                                 std::string label, std::vector<std::string> switchboards,
                                                 std::vector<std::string> listen);

}  // namespace torv::node
