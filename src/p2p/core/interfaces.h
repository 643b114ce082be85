// The host's network interfaces, where the operating system tells them.
#pragma once

#include <asio/ip/address.hpp>
#include <vector>

namespace p2p {

// Every address of every interface that is up, loopback included.
std::vector<asio::ip::address> InterfaceAddresses();

}  // namespace p2p
