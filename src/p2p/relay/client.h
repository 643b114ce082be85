// The Circuit Relay v2 client: reservations on relays, connections through
// them ("<relay>/p2p-circuit"), and accepting connections that a relay we
// hold a reservation on brings to us. Relayed connections are limited: they
// carry the relay's limits and only streams that allow them.
#pragma once

#include <chrono>
#include <map>
#include <memory>

#include "p2p/host/host.h"

namespace p2p::relay {

struct Reservation {
  std::chrono::system_clock::time_point expire;
  std::vector<Multiaddr> addrs;  // the relay's public addresses
  Bytes voucher;                 // signed envelope, as received
  RelayLimit limit;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Enables dialing through relays and accepting relayed connections.
  static std::shared_ptr<Client> Attach(const std::shared_ptr<Host>& host);

  // Reserves a slot on a relay (connecting first when needed).
  asio::awaitable<base::Result<Reservation>> Reserve(base::Token token, AddrInfo relay);
  // Connects to target through the relay at relay_addr (its /p2p included).
  asio::awaitable<base::Error> Dial(base::Token token, Multiaddr relay_addr, PeerId target);

  bool HasReservation(const PeerId& relay) const;

 private:
  explicit Client(std::weak_ptr<Host> host) : host_(std::move(host)) {}
  void ServeStop(std::shared_ptr<Stream> stream);
  asio::awaitable<void> AcceptRelayed(std::shared_ptr<Stream> stream);

  std::weak_ptr<Host> host_;
  std::map<PeerId, Reservation> reservations_;
};

// A relayed stream used as the raw connection below security and yamux.
std::unique_ptr<ByteStream> AsConnection(std::shared_ptr<Stream> stream);

}  // namespace p2p::relay
