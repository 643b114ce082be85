// The multicast sockets of one responder or browser: IPv4 and IPv6 UDP on
// port 5353, joined to 224.0.0.251 and ff02::fb on the chosen interfaces
// only. Datagrams that arrive on any other interface are dropped here.
// Other responders on this machine keep working beside these sockets.
//
// Runs on one event loop; no method may be called from another thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "p2p/core/interfaces.h"

namespace mdns {

// Receives a line for each address family that cannot be used.
using WarnFn = std::function<void(const std::string&)>;

struct Datagram {
  base::ByteView data;
  asio::ip::udp::endpoint from;
  unsigned ifindex = 0;
};

// The interfaces to use when none are chosen: those that are up and can multicast.
std::vector<p2p::NetInterface> MulticastInterfaces();

class Sockets : public std::enable_shared_from_this<Sockets> {
 public:
  using Handler = std::function<void(const Datagram&)>;

  // Opens and joins. A family that joins on no interface is dropped with a
  // warning; when neither joins, fails with "no supported interface".
  static base::Result<std::shared_ptr<Sockets>> Open(asio::any_io_executor ex, std::vector<p2p::NetInterface> ifaces,
                                                     const WarnFn& warn);
  ~Sockets();

  // Starts receiving; handler runs on the loop for each datagram from a chosen interface.
  void Start(Handler handler);

  // Sends to the mDNS group on one interface, or on every joined one for ifindex 0.
  void SendMulticast(base::ByteView data, unsigned ifindex);
  // Sends to one address (a legacy unicast reply).
  void SendTo(base::ByteView data, const asio::ip::udp::endpoint& to, unsigned ifindex);

  // Stops receiving and closes the sockets. Idempotent.
  void Close();

  const std::vector<p2p::NetInterface>& interfaces() const { return ifaces_; }

 private:
  struct Family {
    std::unique_ptr<asio::ip::udp::socket> socket;
    std::set<unsigned> joined;
  };
  explicit Sockets(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  base::Error OpenFamily(Family& fam, bool v6);
  void Send(Family& fam, bool v6, base::ByteView data, const asio::ip::udp::endpoint& to, unsigned ifindex);
  static asio::awaitable<void> ReceiveLoop(std::shared_ptr<Sockets> self, bool v6);

  asio::any_io_executor ex_;
  std::vector<p2p::NetInterface> ifaces_;
  Family v4_, v6_;
  Handler handler_;
  bool closed_ = false;
};

}  // namespace mdns
