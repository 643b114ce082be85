// The host's network interfaces, where the operating system tells them.
#pragma once

#include <asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace p2p {

// Every address of every interface that is up, loopback included.
std::vector<asio::ip::address> InterfaceAddresses();

// One network interface with its flags and addresses.
struct NetInterface {
  std::string name;
  unsigned index = 0;
  bool up = false;
  bool loopback = false;
  bool multicast = false;
  std::vector<asio::ip::address> addrs;
};

// Every interface, in the operating system's order.
std::vector<NetInterface> Interfaces();

// The interface of that name; fails with "no such network interface".
base::Result<NetInterface> InterfaceByName(std::string_view name);

}  // namespace p2p
