// LAN discovery: a member's host advertises its addresses over mDNS under
// the network's LAN tag and records the members it finds in a table that
// dials consult before going through switchboards.
#pragma once

#include <asio/awaitable.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/async_sync.h"
#include "base/result.h"
#include "base/token.h"
#include "mdns/browse_cache.h"
#include "mdns/browser.h"
#include "mdns/server.h"
#include "p2p/core/interfaces.h"
#include "p2p/host/host.h"

namespace torv::node {

using Interfaces = std::vector<p2p::NetInterface>;

// The sentinel that every failure to honour TORV_MDNS_INTERFACE wraps:
// "mDNS interface selection".
const base::Error& errInterfaceSelection();

inline constexpr char kMDNSInterfaceEnv[] = "TORV_MDNS_INTERFACE";

// The interfaces named by the variable's value: none (all) for "", the up
// loopback interfaces for "loopback", else the comma-separated names.
base::Result<Interfaces> lanInterfaces(std::string_view value);
// The interfaces that are up and loopback, in the system's order.
base::Result<Interfaces> LoopbackInterfaces();
// The named interfaces in the order given; fails at the first unknown one.
base::Result<Interfaces> namedInterfaces(const std::vector<std::string>& names);

// Whether an address goes into the advertisement: an IP address or a
// ".local" name, over no relay or browser transport.
bool isSuitableForMDNS(const p2p::Multiaddr& addr);
bool containsUnsuitableProtocol(const p2p::Multiaddr& addr);
// The first IPv4 and the first IPv6 address leading the given addresses, IPv4 first.
base::Result<std::vector<std::string>> getIPs(std::span<const p2p::Multiaddr> addrs);

// Receives the members that the browser finds.
class mdnsNotifee {
 public:
  virtual ~mdnsNotifee() = default;
  virtual void HandlePeerFound(p2p::AddrInfo info) = 0;
};

// The advertiser and browser of one host. Runs on the host's event loop.
class mdnsService : public std::enable_shared_from_this<mdnsService> {
 public:
  // Draws the instance name; touches no network yet.
  static std::shared_ptr<mdnsService> newMDNSService(const std::shared_ptr<p2p::Host>& host, std::string serviceName,
                                                     std::weak_ptr<mdnsNotifee> notifee, Interfaces ifaces);

  // Advertises, then browses.
  base::Error Start();
  // Stops browsing and withdraws the advertisement. The two browse tasks
  // end on the loop's next turns; no entry is handed over after Close.
  base::Error Close();
  // Waits until both browse tasks have ended.
  asio::awaitable<void> Wait();

  const std::string& peerName() const { return peerName_; }

 private:
  struct Queue;
  mdnsService(const std::shared_ptr<p2p::Host>& host, std::string serviceName, std::weak_ptr<mdnsNotifee> notifee,
              Interfaces ifaces);
  base::Error startServer();
  void startResolver(base::Token token);
  static asio::awaitable<void> browseTask(std::shared_ptr<mdnsService> self, base::Token token,
                                          std::shared_ptr<mdns::Browser> browser, std::shared_ptr<Queue> queue);
  static asio::awaitable<void> entryTask(std::shared_ptr<mdnsService> self, base::Token token,
                                         std::shared_ptr<Queue> queue);
  void handleEntry(const mdns::ServiceEntry& entry);
  void leave();

  std::weak_ptr<p2p::Host> host_;
  asio::any_io_executor ex_;
  p2p::PeerId self_;
  std::string serviceName_;
  std::string peerName_;
  Interfaces ifaces_;
  base::Token ctx_;
  int resolverWG_ = 0;
  base::Notifier resolverDone_;
  std::shared_ptr<mdns::Server> server_;
  std::weak_ptr<mdnsNotifee> notifee_;
};

// The members found on the LAN, one table per node host.
class LANDiscovery : public mdnsNotifee, public std::enable_shared_from_this<LANDiscovery> {
 public:
  ~LANDiscovery() override { (void)Close(); }

  // Waits until the peer is in the table or the token ends (then nullopt),
  // looking every 100 ms.
  asio::awaitable<std::optional<p2p::AddrInfo>> Lookup(base::Token token, p2p::PeerId id);

  // Records a found peer, replacing what was known of it; no addresses, no change.
  void HandlePeerFound(p2p::AddrInfo info) override;

  // Closes the service; the table still answers. Always succeeds.
  base::Error Close();

  // The service, for its instance name and for waiting on its end.
  const std::shared_ptr<mdnsService>& service() const { return svc_; }

 private:
  friend base::Result<std::shared_ptr<LANDiscovery>> StartLANDiscoveryOn(const std::shared_ptr<p2p::Host>&,
                                                                         std::string_view, Interfaces);
  std::optional<p2p::AddrInfo> peek(const p2p::PeerId& id);

  std::mutex mu_;
  std::map<p2p::PeerId, p2p::AddrInfo> found_;
  std::shared_ptr<mdnsService> svc_;
};

// Starts discovery on the interfaces that TORV_MDNS_INTERFACE selects.
base::Result<std::shared_ptr<LANDiscovery>> StartLANDiscovery(const std::shared_ptr<p2p::Host>& host,
                                                              std::string_view secret);
// Starts discovery on the given interfaces (all multicast-capable ones when empty).
base::Result<std::shared_ptr<LANDiscovery>> StartLANDiscoveryOn(const std::shared_ptr<p2p::Host>& host,
                                                                std::string_view secret, Interfaces ifaces);

}  // namespace torv::node
