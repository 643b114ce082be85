// What the host knows about other peers: addresses with lifetimes, the
// protocols they speak, their public keys and agent names.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/duration.h"
#include "p2p/keys.h"
#include "p2p/multiaddr/multiaddr.h"

namespace p2p {

// Address lifetimes.
inline constexpr base::Duration kTempAddrTTL = std::chrono::minutes(2);
inline constexpr base::Duration kRecentlyConnectedAddrTTL = std::chrono::minutes(15);
inline constexpr base::Duration kConnectedAddrTTL = std::chrono::hours(24 * 365);

class PeerStore {
 public:
  using Clock = std::chrono::steady_clock;

  // Adds addresses, or extends their lifetime; a shorter lifetime never
  // shortens a longer one already held.
  void AddAddrs(const PeerId& peer, const std::vector<Multiaddr>& addrs, base::Duration ttl);
  // Sets the lifetime of every address of peer that has `from` to `to`.
  void UpdateAddrs(const PeerId& peer, base::Duration from, base::Duration to);
  // Live addresses, in the order first added.
  std::vector<Multiaddr> Addrs(const PeerId& peer) const;

  void SetProtocols(const PeerId& peer, std::vector<std::string> protocols);
  std::vector<std::string> Protocols(const PeerId& peer) const;
  bool SupportsProtocol(const PeerId& peer, std::string_view protocol) const;

  void SetPublicKey(const PeerId& peer, const PublicKey& key);
  std::optional<PublicKey> GetPublicKey(const PeerId& peer) const;

  void SetAgent(const PeerId& peer, std::string agent);
  std::string Agent(const PeerId& peer) const;

  std::vector<PeerId> Peers() const;
  // Drops expired addresses, and peers with nothing left.
  void GarbageCollect();

 private:
  struct Addr {
    Multiaddr addr;
    Clock::time_point expires;
    base::Duration ttl;
  };
  struct Record {
    std::vector<Addr> addrs;
    std::vector<std::string> protocols;
    std::optional<PublicKey> key;
    std::string agent;
  };
  std::map<PeerId, Record> peers_;
};

}  // namespace p2p
