/*
 * Stores and fetches a member's switchboard list as a sealed, signed DHT record. The signing key
 * comes from the secret and the salt from the member's name, so the same secret and name always
 * address the same record. The payload is the JSON reach-info sealed with the secret. Withdraw and
 * lookupAvailable are thin layers over PublishReach and LookupReach.
 */
#include "node/reach.h"

#include "network/reach.h"
#include "network/secret.h"

namespace torv::node {

asio::awaitable<base::Error> PublishReach(base::Token token, dht::Server& server, std::string secret,
                                          std::string name, std::vector<std::string> switchboards) {
  // Key derivation comes first, so an invalid secret fails before anything reaches the network.
  auto keys = network::RendezvousSigningKey(secret);
  if (!keys.ok()) co_return keys.error();
  network::ReachInfo info;
  info.Switchboards = std::move(switchboards);
  const std::string json = network::EncodeReachInfo(info);
  auto sealed = network::SealReachInfo(secret, base::AsBytes(json));
  if (!sealed.ok()) co_return sealed.error();
  const auto salt = network::RendezvousSalt(name);
  co_return co_await server.Publish(std::move(token), keys->public_key, keys->private_key, salt, *sealed);
}

asio::awaitable<base::Error> Withdraw(base::Token token, dht::Server& server, std::string secret,
                                      std::string name) {
  // Withdrawal is an ordinary publish of an empty list that replaces the earlier record. Later
  // lookups then get an empty list with no error.
  std::vector<std::string> none;
  co_return co_await PublishReach(std::move(token), server, std::move(secret), std::move(name), std::move(none));
}

asio::awaitable<base::Result<std::vector<std::string>>> LookupReach(base::Token token, dht::Server& server,
                                                                    std::string secret, std::string name) {
  auto keys = network::RendezvousSigningKey(secret);
  if (!keys.ok()) co_return keys.error();
  const auto salt = network::RendezvousSalt(name);
  auto sealed = co_await server.Lookup(std::move(token), keys->public_key, salt);
  if (!sealed.ok()) co_return sealed.error();
  auto json = network::OpenReachInfo(secret, *sealed);
  if (!json.ok()) co_return json.error();
  auto info = network::DecodeReachInfo(base::AsChars(*json));
  if (!info.ok()) co_return base::Error::Wrap("decode reach-info", info.error());
  co_return std::move(info->Switchboards);
}

asio::awaitable<bool> lookupAvailable(base::Token token, dht::Server& server, std::string secret,
                                      std::string name) {
  auto found = co_await LookupReach(std::move(token), server, std::move(secret), std::move(name));
  // Any error, including not found and cancellation, gives false, and so does a withdrawn, empty
  // list.
  co_return found.ok() && !found->empty();
}

std::string_view stateOf(bool available) { return available ? "available" : "unavailable"; }

}  // namespace torv::node
