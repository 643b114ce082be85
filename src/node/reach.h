// A member's rendezvous record in the DHT: its reach-info (switchboard
// addresses), sealed with the network's key and signed with the network's
// rendezvous key, under a salt that names the member. Only members can find,
// read or write these records. Keeps no state.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/token.h"
#include "dht/server.h"

namespace torv::node {

// Publishes the member's switchboards; an empty list publishes the
// withdrawal. The DHT's error ("dht put: %w") comes back unchanged.
asio::awaitable<base::Error> PublishReach(base::Token token, dht::Server& server, std::string secret,
                                          std::string name, std::vector<std::string> switchboards);

// PublishReach with no switchboards.
asio::awaitable<base::Error> Withdraw(base::Token token, dht::Server& server, std::string secret,
                                      std::string name);

// The member's switchboards; empty without error when it withdrew them.
// "dht get: value not found" when nobody ever published for the name.
asio::awaitable<base::Result<std::vector<std::string>>> LookupReach(base::Token token, dht::Server& server,
                                                                    std::string secret, std::string name);

// Whether the member has published switchboards; every error gives false.
asio::awaitable<bool> lookupAvailable(base::Token token, dht::Server& server, std::string secret,
                                      std::string name);

// "available" or "unavailable".
std::string_view stateOf(bool available);

}  // namespace torv::node
