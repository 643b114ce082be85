// The libp2p host: one identity, its listeners, its connections to other
// peers (each upgraded with Noise and yamux), stream handlers by protocol,
// identify and ping, a peer store and a connection manager.
//
// Everything runs on one event loop; no method may be called from another
// thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/token.h"
#include "p2p/core/security.h"
#include "p2p/core/stream.h"
#include "p2p/host/peerstore.h"
#include "p2p/keys.h"
#include "p2p/multiaddr/multiaddr.h"
#include "p2p/yamux/session.h"

namespace p2p {

namespace tcp {
class Listener;
}

// Bounds that keep a hostile peer from exhausting memory or descriptors.
struct Limits {
  size_t max_pending_handshakes = 64;                         // inbound connections still upgrading
  base::Duration handshake_timeout = std::chrono::seconds(15);  // the whole upgrade
  size_t max_conns_per_peer = 8;
  size_t max_conns = 1024;
  size_t max_negotiating_streams = 256;  // inbound streams per connection still choosing a protocol
  base::Duration negotiation_timeout = std::chrono::seconds(10);
};

struct ConnManagerConfig {
  size_t low_water = 160;
  size_t high_water = 192;
  base::Duration grace = std::chrono::seconds(20);  // new connections are never trimmed
};

struct HostConfig {
  std::vector<Multiaddr> listen;
  std::string agent_version = "torv/dev";
  Limits limits;
  ConnManagerConfig conn_manager;
  yamux::Config yamux;
};

// How a stream may be opened.
struct StreamOptions {
  // May run over a limited (relayed) connection; reason says why.
  bool allow_limited = false;
  std::string reason;
};

// How a connection may be made.
struct DialOptions {
  // Only a direct connection will do, never a relayed one; reason says why.
  bool force_direct = false;
  std::string reason;
  // Dial only the addresses given, not the others the peer store knows.
  bool only_given = false;
};

// One open connection, as callers see it.
struct ConnView {
  uint64_t id;
  ConnInfo info;
  std::chrono::steady_clock::time_point opened;
  size_t streams;
};

class Host : public std::enable_shared_from_this<Host> {
 public:
  using StreamHandler = std::function<void(std::shared_ptr<Stream>)>;
  using ConnObserver = std::function<void(const ConnView&)>;
  // Connects to target through the relay at relay_addr (ending in the
  // relay's /p2p component); the relay client provides it.
  using CircuitDialer =
      std::function<asio::awaitable<base::Error>(base::Token token, Multiaddr relay_addr, PeerId target)>;

  // Binds the listen addresses; those without a transport here or that
  // cannot be bound are skipped, and it fails only when none is bound.
  static base::Result<std::shared_ptr<Host>> New(asio::any_io_executor ex, PrivateKey identity, HostConfig config);
  ~Host();

  const PeerId& ID() const { return id_; }
  const PrivateKey& Identity() const { return identity_; }
  // The bound listen addresses, unspecified ones as bound.
  std::vector<Multiaddr> ListenAddrs() const;
  // What to tell others: listen addresses with unspecified ones expanded to
  // the interfaces' addresses, and the addresses others saw us at.
  std::vector<Multiaddr> Addrs() const;
  // Addresses other peers reported seeing us at, most recent first.
  std::vector<Multiaddr> ObservedAddrs() const;

  // The handler runs for every inbound stream whose protocol is chosen;
  // it owns the stream. Streams on limited (relayed) connections reach
  // only handlers that allow them.
  void SetStreamHandler(const std::string& protocol, StreamHandler handler, bool allow_limited = false);
  void RemoveStreamHandler(const std::string& protocol);
  std::vector<std::string> Protocols() const;

  // Connects to the peer at any of the given addresses (and those in the
  // peer store), unless a direct connection exists. Direct addresses are
  // dialled together; relay addresses after them, one at a time. A relayed
  // connection that exists already counts (unless the options force a
  // direct one) once the direct addresses, if any, have been tried.
  asio::awaitable<base::Error> Connect(base::Token token, const AddrInfo& info, DialOptions options);
  asio::awaitable<base::Error> Connect(base::Token token, const AddrInfo& info) {
    return Connect(std::move(token), info, DialOptions{});
  }

  // Opens a stream speaking the first protocol of the list that the peer
  // accepts, on an existing connection (direct ones first) or a new one.
  asio::awaitable<base::Result<std::shared_ptr<Stream>>> NewStream(base::Token token, const PeerId& peer,
                                                                   std::vector<std::string> protocols,
                                                                   StreamOptions options);
  // The same for one protocol (coroutines take no defaulted class-type
  // arguments: GCC 12 destroys those twice).
  asio::awaitable<base::Result<std::shared_ptr<Stream>>> NewStream(base::Token token, const PeerId& peer,
                                                                   std::string protocol,
                                                                   StreamOptions options = StreamOptions{}) {
    return NewStream(std::move(token), peer, std::vector<std::string>(1, std::move(protocol)), std::move(options));
  }

  // Upgrades a byte stream that reaches a peer (a TCP connection, a relayed
  // stream) with security and stream multiplexer and adds the connection.
  // initiator: our side of the handshakes; expected: the peer, when known.
  asio::awaitable<base::Result<ConnView>> UpgradeAndAdd(base::Token token, std::unique_ptr<ByteStream> raw,
                                                        ConnInfo info, bool initiator,
                                                        std::optional<PeerId> expected);
  // Dials one TCP address of the peer from our listening port; in the server
  // role the handshakes run as if the peer had dialled (hole punching).
  asio::awaitable<base::Error> DialDirect(base::Token token, const PeerId& peer, const Multiaddr& addr,
                                          bool server_role);

  // Called for every new connection once it is up.
  void OnConnection(ConnObserver observer) { observers_.push_back(std::move(observer)); }
  void SetCircuitDialer(CircuitDialer dialer) { circuit_dialer_ = std::move(dialer); }
  // Keeps an object (a service attached to this host) alive as long as the host.
  void Keep(std::shared_ptr<void> attachment) { attachments_.push_back(std::move(attachment)); }

  PeerStore& Peerstore() { return peerstore_; }
  std::vector<ConnView> ConnsToPeer(const PeerId& peer) const;
  std::vector<ConnView> Conns() const;
  // Closes every connection to the peer.
  void ClosePeer(const PeerId& peer);

  // Connections to a peer with at least one tag are never trimmed.
  void Protect(const PeerId& peer, const std::string& tag);
  // Whether the peer is still protected by another tag.
  bool Unprotect(const PeerId& peer, const std::string& tag);
  bool IsProtected(const PeerId& peer) const;

  // Closes listeners and connections; streams fail.
  void Close();
  bool closed() const { return closed_; }

  const asio::any_io_executor& executor() const { return ex_; }

 private:
  struct Connection;
  Host(asio::any_io_executor ex, PrivateKey identity, HostConfig config);

  asio::awaitable<void> AcceptLoop(std::shared_ptr<tcp::Listener> listener);
  asio::awaitable<void> UpgradeInbound(std::unique_ptr<ByteStream> raw, Multiaddr local, Multiaddr remote);
  // Dials every address at once; done when one connects or all failed.
  asio::awaitable<base::Error> DialAny(base::Token token, const PeerId& peer, std::vector<Multiaddr> addrs);
  asio::awaitable<base::Result<std::shared_ptr<Connection>>> DialAddr(base::Token token, const PeerId& peer,
                                                                      const Multiaddr& addr, bool initiator);
  asio::awaitable<base::Result<std::shared_ptr<Connection>>> Upgrade(std::unique_ptr<ByteStream> raw, ConnInfo info,
                                                                     bool initiator, std::optional<PeerId> expected);
  base::Result<std::shared_ptr<Connection>> AddConnection(std::shared_ptr<yamux::Session> session);
  void OnInboundStream(const std::shared_ptr<Connection>& conn, std::shared_ptr<yamux::YamuxStream> stream);
  asio::awaitable<void> Negotiate(std::shared_ptr<Connection> conn, std::shared_ptr<yamux::YamuxStream> stream);
  void RemoveConnection(uint64_t id);
  std::shared_ptr<Connection> BestConnection(const PeerId& peer, bool allow_limited) const;
  void TrimConnections();

  // identify and ping
  void RegisterBuiltins();
  asio::awaitable<void> Identify(std::shared_ptr<Connection> conn);
  Bytes IdentifyMessage(const Multiaddr& observed) const;
  void RecordIdentify(const PeerId& peer, ByteView message, bool push);
  void PushIdentify();
  static asio::awaitable<void> ReceiveIdentifyPush(std::weak_ptr<Host> weak, std::shared_ptr<Stream> s);

  asio::any_io_executor ex_;
  PrivateKey identity_;
  PeerId id_;
  HostConfig config_;
  std::unique_ptr<SecurityProtocol> security_;
  std::vector<std::shared_ptr<tcp::Listener>> listeners_;
  struct Handler {
    StreamHandler fn;
    bool allow_limited;
  };
  std::map<std::string, Handler> handlers_;
  std::vector<ConnObserver> observers_;
  CircuitDialer circuit_dialer_;
  std::vector<std::shared_ptr<void>> attachments_;
  PeerStore peerstore_;
  std::map<uint64_t, std::shared_ptr<Connection>> conns_;
  uint64_t next_conn_id_ = 1;
  size_t pending_handshakes_ = 0;
  std::map<PeerId, std::set<std::string>> protected_;
  std::vector<Multiaddr> observed_;
  bool closed_ = false;
};

// Libp2p protocol ids served by every host.
inline constexpr std::string_view kIdentifyProtocol = "/ipfs/id/1.0.0";
inline constexpr std::string_view kIdentifyPushProtocol = "/ipfs/id/push/1.0.0";
inline constexpr std::string_view kPingProtocol = "/ipfs/ping/1.0.0";

}  // namespace p2p
