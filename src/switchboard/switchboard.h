// The switchboard: a host with a fixed identity offering the Circuit Relay v2
// service, so that nodes can reserve on it and meet through it. It is blind:
// it holds no network secret and sees only peer IDs and short introductions.
#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>
#include <string>
#include <vector>

#include "p2p/host/host.h"
#include "p2p/relay/service.h"

namespace torv::switchboard {

// TCP and QUIC v1 on port 4001 of every IPv4 interface.
std::vector<std::string> DefaultListen();

struct Switchboard {
  std::shared_ptr<p2p::Host> host;
  std::shared_ptr<p2p::relay::Service> svc;
  // Closes the relay service, then the host.
  base::Error Close();
};

// Builds the host on the listen addresses (the defaults when none are
// given) and starts the relay service on it.
base::Result<Switchboard> New(const asio::any_io_executor& ex, p2p::PrivateKey key, std::vector<std::string> listen);

// Every address the host reports for itself, with "/p2p/<peer id>".
base::Result<std::vector<std::string>> FullAddrs(const p2p::Host& host);

// switchboard.key in the per-user configuration directory's "torv", else
// the relative "torv-switchboard.key".
std::string defaultIdentityPath();

}  // namespace torv::switchboard
