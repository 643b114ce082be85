/*
 * Builds and tears down the switchboard, which is a host on parsed multiaddrs with a relay service
 * started on it. It also provides helpers for the default listen addresses, self-identifying full
 * addresses and the identity key path.
 */
#include "switchboard/switchboard.h"

#include "base/env.h"

namespace torv::switchboard {

std::vector<std::string> DefaultListen() {
  constexpr int kPort = 4001;
  return {"/ip4/0.0.0.0/tcp/" + std::to_string(kPort), "/ip4/0.0.0.0/udp/" + std::to_string(kPort) + "/quic-v1"};
}

base::Error Switchboard::Close() {
  // The null checks let Close run on a default-constructed Switchboard. It returns no error in
  // every case.
  if (svc) svc->Close();
  if (host) host->Close();
  return {};
}

base::Result<Switchboard> New(const asio::any_io_executor& ex, p2p::PrivateKey key, std::vector<std::string> listen) {
  // An empty list selects the defaults. Any unparsable address fails the build before a host is
  // created.
  if (listen.empty()) listen = DefaultListen();
  p2p::HostConfig config;
  for (const std::string& text : listen) {
    auto addr = p2p::Multiaddr::Parse(text);
    if (!addr.ok()) return base::Error::Wrap("build switchboard host", addr.error());
    config.listen.push_back(*addr);
  }
  auto host = p2p::Host::New(ex, std::move(key), std::move(config));
  if (!host.ok()) return base::Error::Wrap("build switchboard host", host.error());
  Switchboard sb;
  sb.host = *host;
  sb.svc = p2p::relay::Service::Start(sb.host);
  return sb;
}

base::Result<std::vector<std::string>> FullAddrs(const p2p::Host& host) {
  std::vector<std::string> out;
  const std::string suffix = "/p2p/" + host.ID().ToString();
  // The host's own peer ID is appended to each reported address, naming both where to dial and
  // which peer.
  for (const p2p::Multiaddr& a : host.Addrs()) out.push_back(a.ToString() + suffix);
  return out;
}

std::string defaultIdentityPath() {
  const std::string dir = base::XdgDir("XDG_CONFIG_HOME", ".config");
  // If XdgDir returns an empty string, the key file falls back to a path relative to the current
  // directory.
  return dir.empty() ? "torv-switchboard.key" : dir + "/torv/switchboard.key";
}

}  // namespace torv::switchboard
