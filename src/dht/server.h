// Server: one Mainline DHT node (BEP 5, with BEP 44 mutable items) and the
// two operations this program needs from it: a signed put and a verified get.
//
// The node runs on its own threads; every method here is called from the
// event loop that started it, and results come back on that loop. Several
// operations may run at once.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/token.h"

namespace torv::dht {

struct Options {
  // Starting nodes as "host:port", resolved when the routing table is empty
  // and the node needs somewhere to start. Empty: the DHT library's public
  // bootstrap routers.
  std::vector<std::string> bootstrap_nodes;
  // Switches BEP 42 node-ID security off and lets many nodes share one
  // address: for a test ring on the loopback address, never for the real DHT.
  bool no_security = false;
  // Where the UDP socket binds ("ip:port", comma-separated). Empty: all
  // interfaces, or 127.0.0.1 with no_security, on an ephemeral port.
  std::string listen;
};

class Server {
 public:
  // Opens the node's socket and waits until the node runs on it; does not
  // contact the network. The node's own errors come back unchanged.
  static asio::awaitable<base::Result<std::unique_ptr<Server>>> Start(asio::any_io_executor ex, Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Fills the routing table by a traversal towards the node's own ID.
  asio::awaitable<base::Error> Bootstrap(base::Token token);

  // Nodes in the routing table, as last counted: Bootstrap, every traversal
  // and every call of this count them again.
  size_t NumNodes() const;
  // The local address of the node's UDP socket, "ip:port".
  std::string Addr() const;

  // Closes the node and its socket and waits for its threads. Operations
  // still running fail. Idempotent.
  void Close();

  // Stores value under the key pair and salt with one more than the highest
  // sequence number the network holds. Fails only when the traversal cannot
  // start or the token ends before it settles, not when storing nodes refuse.
  asio::awaitable<base::Error> Publish(base::Token token, base::ByteView public_key, base::ByteView private_key,
                                       base::ByteView salt, base::ByteView value);

  // The value of the highest validly signed sequence number found under the
  // key and salt; "dht get: value not found" when there is none.
  asio::awaitable<base::Result<base::Bytes>> Lookup(base::Token token, base::ByteView public_key,
                                                    base::ByteView salt);

 private:
  struct Impl;
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace torv::dht
