/*
 * Lists network interfaces through POSIX getifaddrs, which yields one entry per address along with
 * its interface's name and flags. AddressOf turns an entry's socket address into an asio address
 * and skips families other than IPv4 and IPv6. InterfaceAddresses flattens the entries of up
 * interfaces, while Interfaces groups entries by name into one NetInterface each. When getifaddrs
 * fails, both return an empty list.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>

#include "p2p/core/interfaces.h"

namespace p2p {

namespace {

std::optional<asio::ip::address> AddressOf(const struct sockaddr* sa) {
  if (!sa) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    // s_addr is in network byte order, while address_v4 takes a host-order integer, hence ntohl.
    return asio::ip::address_v4(ntohl(sin->sin_addr.s_addr));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), sin6->sin6_addr.s6_addr, 16);
    // The scope id is kept so that a link-local IPv6 address stays tied to its interface.
    return asio::ip::address_v6(bytes, sin6->sin6_scope_id);
  }
  return std::nullopt;
}

}  // namespace

std::vector<asio::ip::address> InterfaceAddresses() {
  std::vector<asio::ip::address> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* i = list; i; i = i->ifa_next) {
    if (!(i->ifa_flags & IFF_UP)) continue;
    if (auto a = AddressOf(i->ifa_addr)) out.push_back(*a);
  }
  freeifaddrs(list);
  return out;
}

std::vector<NetInterface> Interfaces() {
  std::vector<NetInterface> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name) continue;
    NetInterface* iface = nullptr;
    // A later entry for an interface already listed adds its address to that interface.
    for (NetInterface& have : out) {
      if (have.name == i->ifa_name) iface = &have;
    }
    if (!iface) {
      const unsigned index = if_nametoindex(i->ifa_name);
      // Names with no index are skipped, together with their addresses.
      if (index == 0) continue;
      // The flags come from the first entry seen for the interface.
      out.push_back(NetInterface{i->ifa_name, index, (i->ifa_flags & IFF_UP) != 0, (i->ifa_flags & IFF_LOOPBACK) != 0,
                                 (i->ifa_flags & IFF_MULTICAST) != 0, {}});
      iface = &out.back();
    }
    if (auto a = AddressOf(i->ifa_addr)) iface->addrs.push_back(*a);
  }
  freeifaddrs(list);
  return out;
}

base::Result<NetInterface> InterfaceByName(std::string_view name) {
  // Rebuilds the whole interface list on each call.
  for (NetInterface& i : Interfaces()) {
    if (i.name == name) return std::move(i);
  }
  return base::Error::New("no such network interface");
}

}  // namespace p2p
