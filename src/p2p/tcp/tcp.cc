/*
 * Converts between multiaddrs and asio TCP endpoints, and wraps asio sockets as byte streams.
 * Listen and Dial (when given a local port) set SO_REUSEADDR and SO_REUSEPORT before binding, so a
 * dial can leave from the same port a Listener holds. Every accepted or connected socket becomes a
 * TcpConn, which reads its local and remote addresses once at construction and reports asio error
 * codes through FromErrorCode. Setup steps are chained on one error_code: each step runs only
 * while it is still clear, and the first failure is wrapped with the address.
 */
#include "p2p/tcp/tcp.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/write.hpp>

#include "base/async.h"
#include "p2p/core/asio_error.h"

namespace p2p::tcp {
namespace {

using asio::ip::tcp;

// Both options on a socket that is open but not yet bound.
std::error_code ShareAddress(tcp::socket::native_handle_type fd) {
  // setsockopt takes a pointer to an int flag; a value of 1 turns the option on.
  const int one = 1;
  // The || short-circuits, so SO_REUSEPORT is not tried when SO_REUSEADDR fails, and errno belongs
  // to whichever call failed.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

Multiaddr AddrOf(const tcp::socket& s, bool local) {
  std::error_code ec;
  // The error_code overloads do not throw; a socket with no endpoint yields an empty Multiaddr
  // instead.
  const auto ep = local ? s.local_endpoint(ec) : s.remote_endpoint(ec);
  return ec ? Multiaddr() : FromEndpoint(ep);
}

}  // namespace

base::Result<tcp::endpoint> ToEndpoint(const Multiaddr& addr) {
  const auto parts = addr.Components();
  if (parts.size() != 2 || (parts[0].code != kIP4 && parts[0].code != kIP6) || parts[1].code != kTCP) {
    return base::Error::New("not a TCP address: " + addr.ToString());
  }
  std::error_code ec;
  const auto ip = asio::ip::make_address(parts[0].ValueText(), ec);
  if (ec) return base::Error::New("bad IP address in " + addr.ToString());
  const auto& port = parts[1].value;
  // The tcp value is read as a two-byte big-endian port: bytes 0x1f 0x90 give 8080.
  return tcp::endpoint(ip, static_cast<uint16_t>(port[0] << 8 | port[1]));
}

Multiaddr FromEndpoint(const tcp::endpoint& ep) {
  asio::ip::address ip = ep.address();
  // A dual-stack socket can report an IPv4 peer as ::ffff:a.b.c.d; unmapping it yields
  // /ip4/a.b.c.d, so the peer has a single address form.
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
  const std::string text = std::string(ip.is_v4() ? "/ip4/" : "/ip6/") + ip.to_string() + "/tcp/" +
                           std::to_string(ep.port());
  // Building text and parsing it reuses Multiaddr's own encoding; if the parse fails, the result
  // is an empty Multiaddr.
  auto parsed = Multiaddr::Parse(text);
  return parsed.ok() ? *parsed : Multiaddr();
}

bool CanDial(const Multiaddr& addr) { return ToEndpoint(addr).ok(); }

TcpConn::TcpConn(tcp::socket socket)
    : socket_(std::move(socket)), local_(AddrOf(socket_, true)), remote_(AddrOf(socket_, false)) {
  std::error_code ec;
  // Nagle's delay is turned off so small writes go out at once; a failure here is ignored.
  socket_.set_option(tcp::no_delay(true), ec);
}

asio::awaitable<base::Result<size_t>> TcpConn::ReadSome(std::span<uint8_t> buf) {
  // kUseTuple yields the error code and byte count instead of throwing.
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf.data(), buf.size()), base::kUseTuple);
  if (ec) co_return FromErrorCode(ec);
  co_return n;
}

asio::awaitable<base::Error> TcpConn::WriteV(std::span<const ByteView> parts) {
  // All parts go out in one gather write; async_write finishes only when every byte is written or
  // an error occurs, so the caller's buffers must outlive the co_await.
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(parts.size());
  for (const ByteView p : parts) buffers.emplace_back(p.data(), p.size());
  auto [ec, n] = co_await asio::async_write(socket_, buffers, base::kUseTuple);
  co_return FromErrorCode(ec);
}

asio::awaitable<base::Error> TcpConn::CloseWrite() {
  std::error_code ec;
  // Half-close: a FIN is sent while reading stays possible.
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  co_return FromErrorCode(ec);
}

void TcpConn::Close() {
  std::error_code ec;
  // Errors are ignored; closing makes pending reads and writes on the socket complete with an
  // error.
  socket_.close(ec);
}

Listener::Listener(tcp::acceptor acceptor) : acceptor_(std::move(acceptor)) {
  std::error_code ec;
  // The error is ignored; after bind the endpoint carries the port the system picked when port 0
  // was asked.
  const auto ep = acceptor_.local_endpoint(ec);
  addr_ = FromEndpoint(ep);
  port_ = ep.port();
  v6_ = ep.address().is_v6();
}

base::Result<std::unique_ptr<Listener>> Listener::Listen(const asio::any_io_executor& ex, const Multiaddr& addr) {
  auto ep = ToEndpoint(addr);
  if (!ep.ok()) return ep.error();
  tcp::acceptor acceptor(ex);
  std::error_code ec;
  acceptor.open(ep->protocol(), ec);
  // With v6_only the IPv6 acceptor takes no IPv4-mapped connections, so a separate ip4 listener
  // can hold the same port number.
  if (!ec && ep->address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  // The reuse options must be set before bind to affect it.
  if (!ec) ec = ShareAddress(acceptor.native_handle());
  if (!ec) acceptor.bind(*ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Error::Wrap("listen on " + addr.ToString(), FromErrorCode(ec));
  // new is used because the constructor is private and make_unique cannot reach it.
  return std::unique_ptr<Listener>(new Listener(std::move(acceptor)));
}

asio::awaitable<base::Result<std::unique_ptr<TcpConn>>> Listener::Accept() {
  auto [ec, socket] = co_await acceptor_.async_accept(base::kUseTuple);
  if (ec) co_return FromErrorCode(ec);
  co_return std::make_unique<TcpConn>(std::move(socket));
}

void Listener::Close() {
  std::error_code ec;
  acceptor_.close(ec);
}

asio::awaitable<base::Result<std::unique_ptr<TcpConn>>> Dial(const asio::any_io_executor& ex, const Multiaddr& addr,
                                                             std::optional<uint16_t> local_port) {
  auto ep = ToEndpoint(addr);
  if (!ep.ok()) co_return ep.error();
  tcp::socket socket(ex);
  std::error_code ec;
  socket.open(ep->protocol(), ec);
  // Without local_port the socket stays unbound, and connect picks an ephemeral port.
  if (!ec && local_port) {
    ec = ShareAddress(socket.native_handle());
    if (!ec) {
      // The wildcard address of the target's family lets the system choose the interface while the
      // port stays fixed.
      const auto any = ep->address().is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                             : asio::ip::address(asio::ip::address_v4::any());
      socket.bind(tcp::endpoint(any, *local_port), ec);
    }
  }
  if (ec) co_return base::Error::Wrap("dial " + addr.ToString(), FromErrorCode(ec));
  auto [cec] = co_await socket.async_connect(*ep, base::kUseTuple);
  if (cec) co_return base::Error::Wrap("dial " + addr.ToString(), FromErrorCode(cec));
  co_return std::make_unique<TcpConn>(std::move(socket));
}

}  // namespace p2p::tcp
