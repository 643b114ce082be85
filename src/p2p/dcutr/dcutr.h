// Hole punching ("/libp2p/dcutr"): two peers on a relayed connection tell
// each other the addresses they are seen at, time their round trip, and
// dial each other at the same moment from their listening ports, so that
// both NATs let the other's packets in and one direct TCP connection forms.
#pragma once

#include <memory>

#include "p2p/host/host.h"

namespace p2p::dcutr {

inline constexpr std::string_view kProtocol = "/libp2p/dcutr";
// Messages longer than this are refused.
inline constexpr size_t kMaxMessage = 4096;
// Attempts of the side that starts the exchange.
inline constexpr int kAttempts = 3;

class HolePuncher : public std::enable_shared_from_this<HolePuncher> {
 public:
  // Starts punching on every relayed connection that reaches the host, and
  // answers the other side's attempts.
  static std::shared_ptr<HolePuncher> Attach(const std::shared_ptr<Host>& host);

  // The addresses we tell the other side: what peers saw us at, then our
  // public listening addresses; TCP only.
  std::vector<Multiaddr> Candidates() const;

 private:
  explicit HolePuncher(std::weak_ptr<Host> host) : host_(std::move(host)) {}
  asio::awaitable<void> Initiate(PeerId peer);
  asio::awaitable<void> Respond(std::shared_ptr<Stream> s);
  asio::awaitable<std::vector<Multiaddr>> WaitForCandidates();
  asio::awaitable<bool> DialAll(const PeerId& peer, std::vector<Multiaddr> addrs, bool server_role);

  std::weak_ptr<Host> host_;
};

// One hole punch message: CONNECT (100) with the TCP addresses it names,
// or SYNC (300).
struct Message {
  int type;
  std::vector<Multiaddr> addrs;
};
base::Result<Message> ParseMessage(ByteView bytes);

// Whether the host has a direct (not relayed) connection to the peer.
bool HasDirect(const Host& host, const PeerId& peer);

}  // namespace p2p::dcutr
