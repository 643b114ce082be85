// The starting nodes of a DHT node: "host:port" strings resolved to UDP
// addresses at the moment the node needs them.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace torv::dht {

struct NodeAddr {
  std::string ip;  // numeric
  uint16_t port = 0;
};

// Resolves each "host:port" (a literal IPv6 host in brackets) to its
// addresses. The first that fails ends it with "resolve starting node %q: %w";
// an empty list fails with "no initial nodes".
asio::awaitable<base::Result<std::vector<NodeAddr>>> ResolveStartingNodes(std::vector<std::string> nodes);

// Splits a "host:port" string; fails with "missing port in address",
// "invalid port %q" and the like.
base::Error SplitHostPort(std::string_view hostport, std::string* host, uint16_t* port);

}  // namespace torv::dht
