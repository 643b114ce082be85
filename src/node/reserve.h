// Switchboard reservations: making this node reachable through the
// switchboards it was given, one after another.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "base/token.h"
#include "p2p/host/host.h"
#include "p2p/relay/client.h"

namespace torv::node {

using Warn = std::function<void(const std::string&)>;

// Connects to each switchboard and reserves a slot on it; returns the
// strings on which that worked, as given and in order. An unreachable or
// refusing switchboard is skipped with a warning line; a string that is not
// a switchboard address fails the whole call.
asio::awaitable<base::Result<std::vector<std::string>>> reserveOn(base::Token token, p2p::Host& host,
                                                                  p2p::relay::Client& relays,
                                                                  std::vector<std::string> switchboards, Warn warn);
// The same, warning on standard error.
asio::awaitable<base::Result<std::vector<std::string>>> reserveOn(base::Token token, p2p::Host& host,
                                                                  p2p::relay::Client& relays,
                                                                  std::vector<std::string> switchboards);

}  // namespace torv::node
