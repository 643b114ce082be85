// The registrar: publishes one DNS-SD service on the chosen interfaces and
// answers queries for it until shut down. It announces the records at start
// (twice, a second apart) and withdraws them with goodbye records (TTL 0) at
// shutdown. Answers that hold shared records (the PTR) wait a random 20 to
// 120 ms, as RFC 6762 asks, so that several responders do not collide.
//
// Instance names are expected to be unique (callers draw long random ones),
// so there is no probing and no conflict resolution.
//
// Runs on one event loop; no method may be called from another thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <random>
#include <vector>

#include "base/result.h"
#include "base/token.h"
#include "mdns/sockets.h"
#include "mdns/zone.h"

namespace mdns {

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Registers info on ifaces (every multicast-capable interface when empty).
  static base::Result<std::shared_ptr<Server>> Register(asio::any_io_executor ex, ServiceInfo info,
                                                        std::vector<p2p::NetInterface> ifaces, WarnFn warn);
  ~Server();

  // Sends the goodbye records and closes the sockets. Idempotent.
  void Shutdown();

  // Answers one received datagram (the sockets call it).
  void HandleDatagram(const Datagram& d);

  const Zone& zone() const { return zone_; }

 private:
  Server(asio::any_io_executor ex, Zone zone) : ex_(std::move(ex)), zone_(std::move(zone)) {}
  void SendReply(const Reply& reply, unsigned ifindex);
  static asio::awaitable<void> Announce(std::shared_ptr<Server> self);
  static asio::awaitable<void> Delayed(std::shared_ptr<Server> self, Reply reply, unsigned ifindex);

  asio::any_io_executor ex_;
  Zone zone_;
  std::shared_ptr<Sockets> sockets_;
  base::Token token_ = base::Token().WithCancel();
  std::mt19937 rng_{std::random_device{}()};
  size_t pending_ = 0;  // delayed replies waiting
  bool shut_ = false;
};

}  // namespace mdns
