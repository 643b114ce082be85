/*
 * Checks PeerStore in real time with sleeps. The longer of two lifetimes wins, expired addresses
 * drop out of Addrs, UpdateAddrs shortens a lifetime by matching the old ttl, GarbageCollect
 * removes the emptied peer, and a flood of addresses stays within the per-peer cap.
 */
#include "p2p/host/peerstore.h"

#include <gtest/gtest.h>

#include <thread>

namespace p2p {
namespace {

using namespace std::chrono_literals;

TEST(PeerStore, AddressLifetimes) {
  PeerStore ps;
  const PeerId peer = PeerId::FromPublicKey(PrivateKey::FromEd25519Seed(Bytes(32, 1))->Public());
  const Multiaddr a = *Multiaddr::Parse("/ip4/1.2.3.4/tcp/1"), b = *Multiaddr::Parse("/ip4/1.2.3.4/tcp/2");
  ps.AddAddrs(peer, {a, b}, 30ms);
  ps.AddAddrs(peer, {a}, kConnectedAddrTTL);  // longer wins
  ps.AddAddrs(peer, {a}, 1ms);                // shorter never shortens
  EXPECT_EQ(ps.Addrs(peer), (std::vector<Multiaddr>{a, b}));
  std::this_thread::sleep_for(50ms);
  // After 50 ms, b's 30 ms lifetime has ended, while a holds the never-expiring connected
  // lifetime.
  EXPECT_EQ(ps.Addrs(peer), (std::vector<Multiaddr>{a}));
  // a's ttl is kConnectedAddrTTL, so it matches and becomes 1 ms from now.
  ps.UpdateAddrs(peer, kConnectedAddrTTL, 1ms);
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ps.Addrs(peer).empty());
  ps.GarbageCollect();
  EXPECT_TRUE(ps.Peers().empty());

  // SetProtocols creates a fresh record for the peer that GarbageCollect removed.
  ps.SetProtocols(peer, {"/a", "/b"});
  EXPECT_TRUE(ps.SupportsProtocol(peer, "/b"));
  EXPECT_FALSE(ps.SupportsProtocol(peer, "/c"));
  // A peer cannot grow our memory without bound.
  std::vector<Multiaddr> many;
  for (int i = 0; i < 500; ++i) many.push_back(*Multiaddr::Parse("/ip4/10.0.0.1/tcp/" + std::to_string(i + 1)));
  ps.AddAddrs(peer, many, kTempAddrTTL);
  EXPECT_LE(ps.Addrs(peer).size(), 64u);
}

}  // namespace
}  // namespace p2p
