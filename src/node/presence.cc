/*
 * Builds and starts the host of one membership. BringUp derives the identity from the secret and
 * name, turns the listen strings into a host config, creates the host, attaches relay and hole
 * punching, registers the ping and forward handlers, starts LAN discovery, then reserves on the
 * switchboards. Every failure after the host exists closes it before returning. Presence holds the
 * host, LAN discovery and relay client so that Close and Refresh can use them later.
 */
#include "node/presence.h"

#include "network/secret.h"
#include "node/reserve.h"
#include "node/streams.h"
#include "p2p/dcutr/dcutr.h"

namespace torv::node {

namespace {

base::Result<p2p::HostConfig> hostConfig(const std::vector<std::string>& listen) {
  p2p::HostConfig config;
  config.agent_version = "torv";
  // An empty listen list falls back to defaultListen. A string that fails to parse aborts the
  // whole config with the parser's error.
  for (const std::string& text : listen.empty() ? defaultListen() : listen) {
    auto addr = p2p::Multiaddr::Parse(text);
    if (!addr.ok()) return addr.error();
    // Relayed connections arrive through the relay client, not a listener.
    if (addr->ToString() == "/p2p-circuit") continue;
    config.listen.push_back(std::move(*addr));
  }
  // Only "/p2p-circuit" entries are skipped, so a list holding nothing but those ends here.
  if (config.listen.empty()) return base::Error::New("no listen address with a transport");
  return config;
}

}  // namespace

std::vector<std::string> defaultListen() { return {"/ip4/0.0.0.0/tcp/0", "/ip6/::/tcp/0"}; }

base::Error Presence::Close() {
  // LAN is null when discovery failed but switchboards let BringUp carry on. Its close error is
  // dropped, and Close always returns no error.
  if (LAN) (void)LAN->Close();
  Host->Close();
  return base::Error();
}

asio::awaitable<base::Result<std::vector<std::string>>> Presence::Refresh(base::Token token,
                                                                          std::vector<std::string> switchboards) {
  co_return co_await reserveOn(std::move(token), *Host, *relays, std::move(switchboards));
}

asio::awaitable<base::Result<BroughtUp>> BringUp(base::Token token, std::string secret, std::string name,
                                                 std::string label, std::vector<std::string> switchboards,
                                                 std::vector<std::string> listen) {
  auto identity = network::DeriveIdentity(secret, name);
  if (!identity.ok()) co_return identity.error();
  auto config = hostConfig(listen);
  if (!config.ok()) co_return base::Error::Wrap("build host", config.error());
  const auto ex = co_await asio::this_coro::executor;
  auto built = p2p::Host::New(ex, std::move(*identity), std::move(*config));
  if (!built.ok()) co_return base::Error::Wrap("build host", built.error());

  auto presence = std::make_shared<Presence>();
  presence->Host = *built;
  presence->Name = name;
  presence->Label = label;
  presence->relays = p2p::relay::Client::Attach(presence->Host);
  p2p::dcutr::HolePuncher::Attach(presence->Host);
  for (auto serve : {ServePing, ServeForward}) {
    if (base::Error err = serve(presence->Host, secret)) {
      presence->Host->Close();
      co_return err;
    }
  }
  auto lan = StartLANDiscovery(presence->Host, secret);
  if (!lan.ok()) {
    // An interface-selection error is always fatal and returned unwrapped. Any other LAN failure
    // is fatal only when there are no switchboards, because then LAN is the only reach requested.
    if (lan.error().Is(errInterfaceSelection()) || switchboards.empty()) {
      presence->Host->Close();
      if (lan.error().Is(errInterfaceSelection())) co_return lan.error();
      co_return base::Error::Wrap("start LAN discovery", lan.error());
    }
  } else {
    presence->LAN = *lan;
  }
  BroughtUp up{presence, {}};
  if (!switchboards.empty()) {
    auto reserved = co_await reserveOn(token, *presence->Host, *presence->relays, std::move(switchboards));
    if (!reserved.ok()) {
      (void)presence->Close();
      co_return reserved.error();
    }
    up.reserved = std::move(*reserved);
  }
  co_return up;
}

}  // namespace torv::node
