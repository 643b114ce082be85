/*
 * Keeps one record per peer id in an ordered map, holding addresses with expiry times, a protocol
 * list, an optional public key and an agent string. Setters create the record on first use, and
 * getters never create one. Each address's ttl is turned into an absolute steady_clock deadline,
 * and any ttl at or above kConnectedAddrTTL becomes time_point::max, so it never lapses on its
 * own. Addrs hides expired entries without removing them; only GarbageCollect erases them and
 * drops records left empty. Addresses and protocols are capped per peer so one peer cannot grow
 * memory without limit.
 */
#include "p2p/host/peerstore.h"

#include <algorithm>

namespace p2p {
namespace {
// A peer keeps at most this many addresses; the ones expiring first go.
constexpr size_t kMaxAddrsPerPeer = 64;
// SetProtocols keeps only the first 128 protocols and drops the rest.
constexpr size_t kMaxProtocols = 128;
}  // namespace

void PeerStore::AddAddrs(const PeerId& peer, const std::vector<Multiaddr>& addrs, base::Duration ttl) {
  // now is read once per call, so every new address in one call gets the same expiry.
  const auto now = Clock::now();
  const auto expires = ttl >= kConnectedAddrTTL ? Clock::time_point::max()
                                                : now + std::chrono::duration_cast<Clock::duration>(ttl);
  auto& list = peers_[peer].addrs;
  for (const Multiaddr& a : addrs) {
    if (a.empty()) continue;
    auto it = std::find_if(list.begin(), list.end(), [&](const Addr& x) { return x.addr == a; });
    if (it != list.end()) {
      // The entry changes only if the new expiry is later, and then its ttl changes too. For
      // example, 30 ms followed by kConnectedAddrTTL raises it to max, and a later 1 ms leaves it
      // alone.
      if (expires > it->expires) {
        it->expires = expires;
        it->ttl = ttl;
      }
      continue;
    }
    // When the list is full, a new address replaces the one expiring soonest only if it would
    // outlive it. Because all addresses from one call share an expiry, a single call adding 500
    // keeps just the first 64.
    if (list.size() >= kMaxAddrsPerPeer) {
      auto soonest = std::min_element(list.begin(), list.end(),
                                      [](const Addr& x, const Addr& y) { return x.expires < y.expires; });
      if (soonest->expires >= expires) continue;
      list.erase(soonest);
    }
    list.push_back({a, expires, ttl});
  }
}

void PeerStore::UpdateAddrs(const PeerId& peer, base::Duration from, base::Duration to) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  const auto now = Clock::now();
  for (Addr& a : it->second.addrs) {
    // The ttl must match exactly, so addresses whose ttl was raised by AddAddrs are no longer
    // matched by their old value.
    if (a.ttl != from) continue;
    a.ttl = to;
    a.expires = to >= kConnectedAddrTTL ? Clock::time_point::max()
                                        : now + std::chrono::duration_cast<Clock::duration>(to);
  }
}

std::vector<Multiaddr> PeerStore::Addrs(const PeerId& peer) const {
  std::vector<Multiaddr> out;
  auto it = peers_.find(peer);
  if (it == peers_.end()) return out;
  const auto now = Clock::now();
  for (const Addr& a : it->second.addrs) {
    // Expired entries stay stored until GarbageCollect runs.
    if (a.expires > now) out.push_back(a.addr);
  }
  return out;
}

void PeerStore::SetProtocols(const PeerId& peer, std::vector<std::string> protocols) {
  if (protocols.size() > kMaxProtocols) protocols.resize(kMaxProtocols);
  peers_[peer].protocols = std::move(protocols);
}

std::vector<std::string> PeerStore::Protocols(const PeerId& peer) const {
  auto it = peers_.find(peer);
  return it == peers_.end() ? std::vector<std::string>{} : it->second.protocols;
}

bool PeerStore::SupportsProtocol(const PeerId& peer, std::string_view protocol) const {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return false;
  const auto& p = it->second.protocols;
  return std::find(p.begin(), p.end(), protocol) != p.end();
}

void PeerStore::SetPublicKey(const PeerId& peer, const PublicKey& key) { peers_[peer].key = key; }

std::optional<PublicKey> PeerStore::GetPublicKey(const PeerId& peer) const {
  auto it = peers_.find(peer);
  return it == peers_.end() ? std::nullopt : it->second.key;
}

void PeerStore::SetAgent(const PeerId& peer, std::string agent) { peers_[peer].agent = std::move(agent); }

std::string PeerStore::Agent(const PeerId& peer) const {
  auto it = peers_.find(peer);
  return it == peers_.end() ? "" : it->second.agent;
}

std::vector<PeerId> PeerStore::Peers() const {
  std::vector<PeerId> out;
  for (const auto& [id, r] : peers_) out.push_back(id);
  return out;
}

void PeerStore::GarbageCollect() {
  const auto now = Clock::now();
  for (auto it = peers_.begin(); it != peers_.end();) {
    auto& addrs = it->second.addrs;
    addrs.erase(std::remove_if(addrs.begin(), addrs.end(), [&](const Addr& a) { return a.expires <= now; }),
                addrs.end());
    // The agent string is not checked, so a record holding only an agent is still removed.
    const bool empty = addrs.empty() && it->second.protocols.empty() && !it->second.key;
    it = empty ? peers_.erase(it) : std::next(it);
  }
}

}  // namespace p2p
