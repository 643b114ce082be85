/*
 * Opens a protocol stream to a network member named by the shared secret and a name. dialMember
 * derives the member's peer ID, then tries three sources of addresses in turn: an open direct
 * connection, the LAN table, and the switchboards that the fallback supplies. connectAndOpen does
 * the dial for the LAN and switchboard addresses. When requireDirect is set, it first polls for a
 * hole punch and then redials the peer's known addresses with the relay forbidden, and fails
 * instead of keeping a relayed stream.
 */
#include "node/dial.h"

#include <unistd.h>

#include "base/async.h"
#include "base/fs.h"
#include "base/quote.h"
#include "network/secret.h"
#include "p2p/multiaddr/addr_class.h"

namespace torv::node {

namespace {

// Allows the stream to run over a limited (relayed) connection, and records the protocol as the
// reason.
p2p::StreamOptions limitedAllowed(const std::string& protocol) {
  p2p::StreamOptions options;
  options.allow_limited = true;
  options.reason = protocol;
  return options;
}

// Options for a dial that must end up direct, limited to the addresses passed in the AddrInfo.
p2p::DialOptions forcedDirect() {
  p2p::DialOptions options;
  options.force_direct = true;
  options.reason = kForceDirectReason;
  options.only_given = true;
  return options;
}

// Only addresses that start with an IPv4 or IPv6 component count, so a DNS name that resolves to
// loopback is kept.
bool isLoopbackIP(const p2p::Multiaddr& a) {
  const auto parts = a.Components();
  return !parts.empty() && (parts[0].code == p2p::kIP4 || parts[0].code == p2p::kIP6) && p2p::IsLoopback(a);
}

std::string noDirectConnection(const p2p::PeerId& peer) {
  return "no direct connection to " + peer.ToString() + " within " + base::FormatDuration(kDirectWait) +
         ": the network on one or both ends does not allow a hole punch, and none of the addresses it "
         "advertises is reachable from here (run `torv doctor`); torv does not relay data";
}

}  // namespace

// A single connection without a p2p-circuit component is enough, even when relayed connections to
// the peer also exist.
bool isDirect(const p2p::Host& host, const p2p::PeerId& peer) {
  for (const p2p::ConnView& c : host.ConnsToPeer(peer)) {
    if (!c.info.remote_addr.HasProtocol(p2p::kP2PCircuit)) return true;
  }
  return false;
}

asio::awaitable<bool> awaitDirect(base::Token token, p2p::Host& host, p2p::PeerId peer, base::Duration maxWait) {
  // The poll stops at maxWait or at the caller's own end, whichever comes first. With kDirectWait
  // and kDirectPoll that is at most about 100 checks.
  const base::Token timer = token.WithTimeout(maxWait);
  for (;;) {
    // The check comes before the sleep, so a connection that is already direct returns at once.
    if (isDirect(host, peer)) co_return true;
    if (co_await base::Sleep(timer, kDirectPoll)) co_return false;
  }
}

asio::awaitable<bool> dialKnownDirect(base::Token token, p2p::Host& host, p2p::PeerId peer) {
  // Public addresses are dialled alone first, so that a slow private address cannot use up the
  // public group's timeout.
  std::vector<p2p::Multiaddr> groups[2];  // public, then the others
  for (const p2p::Multiaddr& a : host.Peerstore().Addrs(peer)) {
    if (a.HasProtocol(p2p::kP2PCircuit) || isLoopbackIP(a)) continue;
    groups[p2p::IsPublic(a) ? 0 : 1].push_back(a);
  }
  for (std::vector<p2p::Multiaddr>& group : groups) {
    if (group.empty()) continue;
    // The group is moved into the dial because the groups are not read again.
    const p2p::AddrInfo info{peer, std::move(group)};
    const base::Error err = co_await host.Connect(token.WithTimeout(kForcedDirectDial), info, forcedDirect());
    // A successful Connect alone is not trusted; the function checks again that some connection to
    // the peer is now direct.
    if (!err && isDirect(host, peer)) co_return true;
  }
  co_return isDirect(host, peer);  // the hole punch may have finished meanwhile
}

asio::awaitable<base::Result<std::shared_ptr<p2p::Stream>>> connectAndOpen(base::Token token, p2p::Host& host,
                                                                           p2p::PeerId peer,
                                                                           std::vector<p2p::Multiaddr> addrs,
                                                                           std::string protocol, bool requireDirect) {
  // Stores the addresses with a temporary TTL, so that dialKnownDirect can later find them in the
  // peerstore.
  host.Peerstore().AddAddrs(peer, addrs, p2p::kTempAddrTTL);
  const p2p::AddrInfo info{peer, std::move(addrs)};
  if (base::Error err = co_await host.Connect(token, info)) co_return err;
  // Without requireDirect, a relayed connection is good enough, so the stream may use it.
  if (!requireDirect) co_return co_await host.NewStream(token, peer, protocol, limitedAllowed(protocol));
  // The checks short-circuit: the known addresses are redialled only after the full kDirectWait
  // passes without a hole punch.
  if (!co_await awaitDirect(token, host, peer, kDirectWait) && !co_await dialKnownDirect(token, host, peer)) {
    co_return base::Error::New(noDirectConnection(peer));
  }
  // Here the stream is opened without allow_limited, because a direct connection now exists.
  co_return co_await host.NewStream(token, peer, protocol);
}

asio::awaitable<base::Result<MemberStream>> dialMember(base::Token token, p2p::Host& host, std::string secret,
                                                       std::string name, std::shared_ptr<LANDiscovery> lan,
                                                       ReachFallback fallback, std::string protocol,
                                                       bool requireDirect, Warn warn) {
  // The same secret and name always yield the same identity, so no lookup is needed to learn the
  // peer ID.
  auto key = network::DeriveIdentity(secret, name);
  if (!key.ok()) co_return key.error();
  auto peer_id = network::PeerID(*key);
  if (!peer_id.ok()) co_return peer_id.error();
  const p2p::PeerId peer = *peer_id;

  if (isDirect(host, peer)) {
    // If a stream fails on an existing direct connection, the code falls through to the LAN and
    // switchboard paths instead of returning the error.
    auto s = co_await host.NewStream(token, peer, protocol);
    if (s.ok()) co_return MemberStream{*s, peer};
  }
  if (lan) {
    // The LAN wait is capped at kLANLookupWait. A failed LAN dial is dropped so that the
    // switchboards still get a try.
    const std::optional<p2p::AddrInfo> found = co_await lan->Lookup(token.WithTimeout(kLANLookupWait), peer);
    if (found) {
      auto s = co_await connectAndOpen(token, host, peer, found->addrs, protocol, requireDirect);
      if (s.ok()) co_return MemberStream{*s, peer};
    }
  }
  // Without a fallback, reach stays empty, so relayed is empty and the error below is returned.
  network::ReachInfo reach;
  if (fallback) {
    auto got = co_await fallback(token);
    if (!got.ok()) co_return got.error();
    reach = std::move(*got);
  }
  std::vector<p2p::Multiaddr> relayed;
  for (const std::string& sb : reach.Switchboards) {
    auto addr = p2p::Multiaddr::Parse(sb + "/p2p-circuit");
    if (!addr.ok()) {
      // A malformed switchboard is skipped with a warning; the error comes only if none of them
      // parse.
      warn("torv: skipping switchboard " + base::Quote(sb) + ": " + addr.error().Message() + "\n");
      continue;
    }
    relayed.push_back(std::move(*addr));
  }
  if (relayed.empty()) {
    co_return base::Error::New("could not reach " + base::Quote(name) +
                               ": not found on the LAN, and no switchboard reach-info");
  }
  auto s = co_await connectAndOpen(token, host, peer, std::move(relayed), protocol, requireDirect);
  if (!s.ok()) co_return base::Error::Wrap("connect to " + base::Quote(name), s.error());
  co_return MemberStream{*s, peer};
}

asio::awaitable<base::Result<MemberStream>> dialMember(base::Token token, p2p::Host& host, std::string secret,
                                                       std::string name, std::shared_ptr<LANDiscovery> lan,
                                                       ReachFallback fallback, std::string protocol,
                                                       bool requireDirect) {
  // Failures to write to stderr are ignored.
  const Warn to_stderr = [](const std::string& line) { (void)base::WriteAll(STDERR_FILENO, line); };
  co_return co_await dialMember(std::move(token), host, std::move(secret), std::move(name), std::move(lan),
                                std::move(fallback), std::move(protocol), requireDirect, to_stderr);
}

}  // namespace torv::node
