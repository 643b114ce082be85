// The two protocols members offer each other. Every stream starts with the
// membership handshake, the opener as initiator.
//
//   "/torv/forward/0.1.0": then the target port (2 bytes, big-endian); the
//   server connects to 127.0.0.1:<port> and both sides carry raw bytes.
//   "/torv/ping/0.1.0": then "ping", answered by "pong".
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "node/dial.h"
#include "p2p/core/byte_stream.h"
#include "p2p/host/host.h"

namespace torv::node {

inline constexpr char kForwardProtocol[] = "/torv/forward/0.1.0";
inline constexpr char kPingProtocol[] = "/torv/ping/0.1.0";
// Set on the stream by each side before the handshake.
inline constexpr base::Duration kStreamSetup = std::chrono::seconds(15);

// Serve the protocols on host; each fails only when the auth key cannot be
// derived from the secret.
base::Error ServeForward(const std::shared_ptr<p2p::Host>& host, std::string_view secret);
base::Error ServePing(const std::shared_ptr<p2p::Host>& host, std::string_view secret);

// A forward stream to port on the member, authenticated, over a direct
// connection, with no deadline left on it. The caller closes it.
asio::awaitable<base::Result<std::shared_ptr<p2p::Stream>>> OpenForward(base::Token token, p2p::Host& host,
                                                                        std::string secret, std::string name,
                                                                        std::shared_ptr<LANDiscovery> lan,
                                                                        ReachFallback fallback, uint16_t port);

// Pings the member, over a relayed connection if need be; true when the
// connection to it is direct (waiting up to 10 seconds after the pong).
asio::awaitable<base::Result<bool>> Ping(base::Token token, p2p::Host& host, std::string secret, std::string name,
                                         std::shared_ptr<LANDiscovery> lan, ReachFallback fallback);

// Pings the member over a direct connection, making one if need be.
asio::awaitable<base::Error> Hold(base::Token token, p2p::Host& host, std::string secret, std::string name,
                                  std::shared_ptr<LANDiscovery> lan, ReachFallback fallback);

// The body of Ping and Hold.
asio::awaitable<base::Result<bool>> ping(base::Token token, p2p::Host& host, std::string secret, std::string name,
                                         std::shared_ptr<LANDiscovery> lan, ReachFallback fallback,
                                         bool requireDirect);

// Copies both ways until both directions have ended; the end of one
// direction is passed on as a half-close.
asio::awaitable<void> bridge(p2p::Stream& stream, p2p::ByteStream& local);

}  // namespace torv::node
