// TCP over IPv4 and IPv6. Listening and dialling sockets share their port
// (SO_REUSEADDR and SO_REUSEPORT), so an outgoing connection can leave from
// the listening port: that is what a hole punch needs.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <optional>

#include "p2p/core/byte_stream.h"
#include "p2p/multiaddr/multiaddr.h"

namespace p2p::tcp {

// /ip4/<a>/tcp/<port> or /ip6/<a>/tcp/<port> and nothing more.
base::Result<asio::ip::tcp::endpoint> ToEndpoint(const Multiaddr& addr);
Multiaddr FromEndpoint(const asio::ip::tcp::endpoint& ep);
bool CanDial(const Multiaddr& addr);

class TcpConn final : public ByteStream {
 public:
  explicit TcpConn(asio::ip::tcp::socket socket);
  asio::awaitable<base::Result<size_t>> ReadSome(std::span<uint8_t> buf) override;
  asio::awaitable<base::Error> WriteV(std::span<const ByteView> parts) override;
  asio::awaitable<base::Error> CloseWrite() override;
  void Close() override;

  const Multiaddr& LocalAddr() const { return local_; }
  const Multiaddr& RemoteAddr() const { return remote_; }

 private:
  asio::ip::tcp::socket socket_;
  Multiaddr local_;
  Multiaddr remote_;
};

class Listener {
 public:
  static base::Result<std::unique_ptr<Listener>> Listen(const asio::any_io_executor& ex, const Multiaddr& addr);
  asio::awaitable<base::Result<std::unique_ptr<TcpConn>>> Accept();
  // The bound address, with the port the system chose for port 0.
  const Multiaddr& Addr() const { return addr_; }
  uint16_t Port() const { return port_; }
  bool IsV6() const { return v6_; }
  void Close();

 private:
  explicit Listener(asio::ip::tcp::acceptor acceptor);
  asio::ip::tcp::acceptor acceptor_;
  Multiaddr addr_;
  uint16_t port_;
  bool v6_;
};

// Connects to addr, from local_port when given (sharing it with a
// listener). The caller bounds the time with its token.
asio::awaitable<base::Result<std::unique_ptr<TcpConn>>> Dial(const asio::any_io_executor& ex, const Multiaddr& addr,
                                                             std::optional<uint16_t> local_port);

}  // namespace p2p::tcp
