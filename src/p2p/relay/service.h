// The Circuit Relay v2 service: peers reserve a slot, and others reach them
// through this host for as long as the limits allow. It only introduces:
// relayed connections are short and small.
#pragma once

#include <chrono>
#include <map>
#include <memory>

#include "p2p/host/host.h"

namespace p2p::relay {

struct ServiceLimits {
  base::Duration reservation_ttl = std::chrono::hours(1);
  size_t max_reservations = 128;
  size_t max_reservations_per_peer = 1;
  size_t max_reservations_per_ip = 8;
  size_t max_circuits_per_peer = 16;  // as source or destination
  size_t buffer = 2048;               // per direction of a relayed connection
  base::Duration circuit_duration = std::chrono::minutes(2);
  uint64_t circuit_data = 128 * 1024;  // per direction
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  static std::shared_ptr<Service> Start(const std::shared_ptr<Host>& host, ServiceLimits limits = {});
  // Stops serving; relayed connections in progress are cut.
  void Close();
  size_t NumReservations() const;
  // Bytes carried through relayed connections so far, both directions.
  uint64_t RelayedBytes() const { return relayed_; }

 private:
  struct Entry {
    std::chrono::system_clock::time_point expire;
    std::string ip;
  };
  Service(std::weak_ptr<Host> host, ServiceLimits limits) : host_(std::move(host)), limits_(limits) {}
  asio::awaitable<void> Serve(std::shared_ptr<Stream> s);
  asio::awaitable<void> Reserve(Host& host, std::shared_ptr<Stream> s);
  asio::awaitable<void> Connect(Host& host, std::shared_ptr<Stream> s, std::string target_id);
  void Expire();

  std::weak_ptr<Host> host_;
  ServiceLimits limits_;
  std::map<PeerId, Entry> reservations_;
  std::map<PeerId, size_t> circuits_;
  std::vector<std::weak_ptr<Stream>> open_;  // relayed streams, cut on Close
  uint64_t relayed_ = 0;
  bool closed_ = false;
};

}  // namespace p2p::relay
