/*
 * Opens the mDNS UDP sockets, one per address family, and moves datagrams between them and the
 * caller. Open binds each family to kPort, sets the multicast options and joins the group on each
 * chosen interface, dropping any family that joins nowhere. Start spawns one ReceiveLoop per open
 * family. Each loop reads in bounded batches, learns the arrival interface from packet info and
 * passes on only datagrams from joined interfaces. SendMulticast and SendTo go through Send, which
 * picks the outgoing interface per datagram. Close sets closed_, so loops and sends stop.
 */
#include "mdns/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/async.h"
#include "mdns/message.h"

#ifndef IPV6_MULTICAST_ALL
// Used only when the system headers do not define the option, so the setsockopt call below still
// compiles.
#define IPV6_MULTICAST_ALL 29
#endif

namespace mdns {

namespace {

const char* FamilyName(bool v6) { return v6 ? "IPv6" : "IPv4"; }

base::Error SetInt(int fd, int level, int opt, int value) {
  if (setsockopt(fd, level, opt, &value, sizeof value) != 0) return base::Error::FromErrno(errno);
  return {};
}

sockaddr_in GroupV4() {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kPort);
  inet_pton(AF_INET, "224.0.0.251", &sa.sin_addr);
  return sa;
}

sockaddr_in6 GroupV6(unsigned ifindex) {
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(kPort);
  // The scope id ties the link-local group address to one interface when sending; Join uses
  // GroupV6(0) only for its address.
  sa.sin6_scope_id = ifindex;
  inet_pton(AF_INET6, "ff02::fb", &sa.sin6_addr);
  return sa;
}

base::Error Join(int fd, bool v6, unsigned ifindex) {
  if (v6) {
    ipv6_mreq mreq{};
    mreq.ipv6mr_multiaddr = GroupV6(0).sin6_addr;
    mreq.ipv6mr_interface = ifindex;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mreq, sizeof mreq) != 0) return base::Error::FromErrno(errno);
    return {};
  }
  ip_mreqn mreq{};
  mreq.imr_multiaddr = GroupV4().sin_addr;
  mreq.imr_ifindex = static_cast<int>(ifindex);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) return base::Error::FromErrno(errno);
  return {};
}

}  // namespace

std::vector<p2p::NetInterface> MulticastInterfaces() {
  std::vector<p2p::NetInterface> out;
  for (p2p::NetInterface& i : p2p::Interfaces()) {
    if (i.up && i.multicast) out.push_back(std::move(i));
  }
  return out;
}

base::Result<std::shared_ptr<Sockets>> Sockets::Open(asio::any_io_executor ex, std::vector<p2p::NetInterface> ifaces,
                                                     const WarnFn& warn) {
  std::shared_ptr<Sockets> s(new Sockets(std::move(ex)));
  s->ifaces_ = ifaces.empty() ? MulticastInterfaces() : std::move(ifaces);
  for (bool v6 : {false, true}) {
    Family& fam = v6 ? s->v6_ : s->v4_;
    base::Error err = s->OpenFamily(fam, v6);
    // An empty ifaces_ lets OpenFamily succeed without joining anything, so this line turns that
    // case into a failure too.
    if (!err && fam.joined.empty()) err = base::Error::New("no interface joined the group");
    if (err) {
      if (warn) warn(std::string("mdns: no ") + FamilyName(v6) + " multicast on the chosen interfaces: " + err.Message());
      // Resetting the socket and clearing joined marks the family unused, so Start, Send and
      // SendMulticast skip it.
      fam.socket.reset();
      fam.joined.clear();
    }
  }
  if (!s->v4_.socket && !s->v6_.socket) return base::Error::New("no supported interface");
  return s;
}

base::Error Sockets::OpenFamily(Family& fam, bool v6) {
  using asio::ip::udp;
  fam.socket = std::make_unique<udp::socket>(ex_);
  asio::error_code ec;
  fam.socket->open(v6 ? udp::v6() : udp::v4(), ec);
  if (ec) return base::Error::New(ec.message());
  const int fd = fam.socket->native_handle();
  if (v6) {
    // Limits this socket to IPv6, leaving IPv4 on the same port to the other socket.
    if (base::Error err = SetInt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1)) return err;
  }
  if (base::Error err = SetInt(fd, SOL_SOCKET, SO_REUSEADDR, 1)) return err;
  const udp::endpoint any(v6 ? asio::ip::address(asio::ip::address_v6::any())
                             : asio::ip::address(asio::ip::address_v4::any()),
                          kPort);
  fam.socket->bind(any, ec);
  if (ec) {
    // Another responder bound the port with SO_REUSEPORT alone.
    if (base::Error err = SetInt(fd, SOL_SOCKET, SO_REUSEPORT, 1)) return err;
    ec.clear();
    fam.socket->bind(any, ec);
    if (ec) return base::Error::New("bind port 5353: " + ec.message());
  }
  if (v6) {
    (void)SetInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0);
    // Packet info lets ReceiveLoop learn which interface each datagram arrived on.
    if (base::Error err = SetInt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1)) return err;
    // mDNS traffic uses hop limit 255; loopback lets other mDNS software on this host see what is
    // sent.
    if (base::Error err = SetInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255)) return err;
    if (base::Error err = SetInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1)) return err;
  } else {
    (void)SetInt(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0);
    if (base::Error err = SetInt(fd, IPPROTO_IP, IP_PKTINFO, 1)) return err;
    if (base::Error err = SetInt(fd, IPPROTO_IP, IP_MULTICAST_TTL, 255)) return err;
    if (base::Error err = SetInt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1)) return err;
  }
  base::Error last;
  for (const p2p::NetInterface& i : ifaces_) {
    // EADDRINUSE means the group is already joined on that interface, so that interface still
    // counts as joined.
    if (base::Error err = Join(fd, v6, i.index); err && err.Errno() != EADDRINUSE) {
      last = base::Error::Wrap("interface " + i.name, err);
      continue;
    }
    fam.joined.insert(i.index);
  }
  // A family fails only when no interface joined; failures on some interfaces while others succeed
  // are not reported.
  if (fam.joined.empty() && last) return last;
  return {};
}

Sockets::~Sockets() { Close(); }

void Sockets::Start(Handler handler) {
  handler_ = std::move(handler);
  if (v4_.socket) base::Spawn(ex_, ReceiveLoop(shared_from_this(), false));
  if (v6_.socket) base::Spawn(ex_, ReceiveLoop(shared_from_this(), true));
}

asio::awaitable<void> Sockets::ReceiveLoop(std::shared_ptr<Sockets> self, bool v6) {
  // The buffer is one byte larger than kMaxMessage, so a datagram over the limit shows up as too
  // long instead of fitting exactly.
  std::array<uint8_t, kMaxMessage + 1> buf;
  alignas(cmsghdr) std::array<char, 256> control;
  for (;;) {
    Family& fam = v6 ? self->v6_ : self->v4_;
    if (self->closed_ || !fam.socket) co_return;
    // Waits for readability, then drains with non-blocking recvmsg until that call fails, for
    // example when nothing is left to read.
    auto [ec] = co_await fam.socket->async_wait(asio::ip::udp::socket::wait_read, base::kUseTuple);
    if (ec || self->closed_) co_return;
    // A bounded batch per wake, so that a flood cannot starve the loop.
    for (int n = 0; n < 64 && !self->closed_; n++) {
      sockaddr_storage from{};
      iovec iov{buf.data(), buf.size()};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      const ssize_t got = recvmsg(fam.socket->native_handle(), &msg, MSG_DONTWAIT);
      if (got < 0) break;
      if (static_cast<size_t>(got) > kMaxMessage || (msg.msg_flags & MSG_TRUNC)) continue;
      // Stays 0 when no packet info arrives; such a datagram is dropped below unless index 0 was
      // joined.
      unsigned ifindex = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (!v6 && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          ifindex = static_cast<unsigned>(info.ipi_ifindex);
        } else if (v6 && c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
          in6_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          ifindex = info.ipi6_ifindex;
        }
      }
      if (!fam.joined.contains(ifindex)) continue;
      asio::ip::udp::endpoint ep;
      if (from.ss_family == AF_INET || from.ss_family == AF_INET6) {
        // The copy is capped at the size of sockaddr_in6, which is large enough for either
        // family's address.
        std::memcpy(ep.data(), &from, std::min<size_t>(msg.msg_namelen, sizeof(sockaddr_in6)));
      }
      // data points into buf, which the next recvmsg overwrites, so the handler must copy anything
      // it keeps.
      if (self->handler_) self->handler_(Datagram{base::ByteView(buf.data(), static_cast<size_t>(got)), ep, ifindex});
    }
  }
}

void Sockets::Send(Family& fam, bool v6, base::ByteView data, const asio::ip::udp::endpoint& to, unsigned ifindex) {
  if (closed_ || !fam.socket) return;
  const int fd = fam.socket->native_handle();
  if (v6) {
    sockaddr_in6 sa;
    std::memcpy(&sa, to.data(), sizeof sa);
    // A multicast or link-local destination needs the scope id so the datagram leaves by the given
    // interface.
    if (IN6_IS_ADDR_MULTICAST(&sa.sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&sa.sin6_addr)) sa.sin6_scope_id = ifindex;
    (void)::sendto(fd, data.data(), data.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    return;
  }
  ip_mreqn mreq{};
  // Sets the outgoing multicast interface before each IPv4 send. Both calls ignore errors, so a
  // failed send is lost without notice.
  mreq.imr_ifindex = static_cast<int>(ifindex);
  (void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof mreq);
  (void)::sendto(fd, data.data(), data.size(), MSG_DONTWAIT, to.data(), static_cast<socklen_t>(to.size()));
}

void Sockets::SendMulticast(base::ByteView data, unsigned ifindex) {
  for (bool v6 : {false, true}) {
    Family& fam = v6 ? v6_ : v4_;
    for (unsigned index : fam.joined) {
      // With ifindex 0 every joined interface gets a copy; otherwise only the matching joined
      // interface does, so an unjoined index sends nothing.
      if (ifindex != 0 && index != ifindex) continue;
      asio::ip::udp::endpoint to;
      if (v6) {
        const sockaddr_in6 sa = GroupV6(index);
        std::memcpy(to.data(), &sa, sizeof sa);
      } else {
        const sockaddr_in sa = GroupV4();
        std::memcpy(to.data(), &sa, sizeof sa);
      }
      Send(fam, v6, data, to, index);
    }
  }
}

void Sockets::SendTo(base::ByteView data, const asio::ip::udp::endpoint& to, unsigned ifindex) {
  // The destination's address family picks the socket; if that family was dropped, Send returns
  // without sending.
  const bool v6 = to.address().is_v6();
  Send(v6 ? v6_ : v4_, v6, data, to, ifindex);
}

void Sockets::Close() {
  if (closed_) return;
  closed_ = true;
  asio::error_code ec;
  for (Family* fam : {&v4_, &v6_}) {
    // Closing cancels any pending async_wait, so each ReceiveLoop returns on the error or on
    // closed_.
    if (fam->socket) fam->socket->close(ec);
  }
}

}  // namespace mdns
