/*
 * Serves and opens the two member protocols on a p2p host. Serving registers a handler that spawns
 * one coroutine per inbound stream, all sharing one auth key derived from the secret. A forward
 * stream carries the membership handshake and a two-byte port, and is then bridged to a TCP
 * connection on this machine's loopback. A ping stream carries the handshake and four bytes
 * answered by four others. The opening side reaches the member through dialMember, runs the
 * handshake as initiator, and then sends the port or the ping, all under the setup deadline.
 */
#include "node/streams.h"

#include "base/async.h"
#include "base/quote.h"
#include "network/secret.h"
#include "node/auth.h"
#include "p2p/core/bridge.h"
#include "p2p/tcp/tcp.h"

namespace torv::node {

namespace {

constexpr uint8_t kPing[4] = {'p', 'i', 'n', 'g'};
constexpr uint8_t kPong[4] = {'p', 'o', 'n', 'g'};

// Returns a fresh time point, kStreamSetup from now, on each call, so serveForward's local dial
// gets a full window of its own after the handshake.
base::TimePoint setupDeadline() { return std::chrono::steady_clock::now() + kStreamSetup; }

asio::awaitable<void> serveForward(std::shared_ptr<p2p::Stream> s, std::shared_ptr<const base::Bytes> key) {
  s->SetDeadline(setupDeadline());
  uint8_t port[2];
  // ReadFull's Error is true on failure, so a failed handshake or a short port read closes the
  // stream without a reply.
  if (!co_await authResponder(*s, *key) || co_await p2p::ReadFull(*s, port)) {
    s->Close();
    co_return;
  }
  // Only this machine's own IPv4 loopback address is ever dialled.
  const auto target = p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/" + std::to_string(port[0] << 8 | port[1]));
  const auto ex = co_await asio::this_coro::executor;
  // The dial runs under its own deadline, so a local port that never answers fails the forward
  // instead of leaving it waiting.
  auto local = co_await base::RunUnder(base::Token().WithDeadline(setupDeadline()),
                                       p2p::tcp::Dial(ex, *target, std::nullopt));
  if (!local.ok()) {
    s->Close();
    co_return;
  }
  // The deadline is cleared before bridging so that a long-lived tunnel is not cut off by the
  // setup limit.
  s->SetDeadline(std::nullopt);
  co_await bridge(*s, **local);
  (*local)->Close();
  s->Close();
}

asio::awaitable<void> servePing(std::shared_ptr<p2p::Stream> s, std::shared_ptr<const base::Bytes> key) {
  s->SetDeadline(setupDeadline());
  uint8_t got[4];
  // Only an authenticated peer that sends exactly kPing gets kPong. The write's error is ignored
  // because the stream is closed next either way.
  if (co_await authResponder(*s, *key) && !co_await p2p::ReadFull(*s, got) &&
      std::equal(std::begin(got), std::end(got), std::begin(kPing))) {
    (void)co_await s->Write(kPong);
  }
  s->Close();
}

using Server = asio::awaitable<void> (*)(std::shared_ptr<p2p::Stream>, std::shared_ptr<const base::Bytes>);

base::Error serve(const std::shared_ptr<p2p::Host>& host, std::string_view secret, const char* protocol,
                  Server server, bool allow_limited) {
  // A secret that yields no key fails registration, and no handler is set.
  auto key = network::AuthKey(secret);
  if (!key.ok()) return key.error();
  auto shared = std::make_shared<const base::Bytes>(std::move(*key));
  const auto ex = host->executor();
  host->SetStreamHandler(
      protocol, [ex, shared, server](std::shared_ptr<p2p::Stream> s) { base::Spawn(ex, server(std::move(s), shared)); },
      allow_limited);
  return base::Error();
}

}  // namespace

base::Error ServeForward(const std::shared_ptr<p2p::Host>& host, std::string_view secret) {
  // Forwarded data never crosses a relay: relayed connections do not reach this handler.
  return serve(host, secret, kForwardProtocol, serveForward, false);
}

base::Error ServePing(const std::shared_ptr<p2p::Host>& host, std::string_view secret) {
  // Pings are allowed on relayed connections, so a member reachable only through a relay can still
  // be checked.
  return serve(host, secret, kPingProtocol, servePing, true);
}

asio::awaitable<base::Result<std::shared_ptr<p2p::Stream>>> OpenForward(base::Token token, p2p::Host& host,
                                                                        std::string secret, std::string name,
                                                                        std::shared_ptr<LANDiscovery> lan,
                                                                        ReachFallback fallback, uint16_t port) {
  auto key = network::AuthKey(secret);
  if (!key.ok()) co_return key.error();
  // The final true sits where ping passes requireDirect.
  auto member = co_await dialMember(token, host, secret, name, std::move(lan), std::move(fallback),
                                    kForwardProtocol, true);
  if (!member.ok()) co_return member.error();
  p2p::Stream& s = *member->stream;
  s.SetDeadline(setupDeadline());
  if (base::Error err = co_await authInitiator(s, *key)) {
    s.Close();
    co_return base::Error::Wrap("pipe to " + base::Quote(name), err);
  }
  // High byte first: port 8080 is sent as 0x1F, 0x90.
  const uint8_t request[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xff)};
  if (base::Error err = co_await s.Write(request)) {
    s.Close();
    co_return err;
  }
  // The deadline is cleared only after the request is written, so the handshake and the port write
  // both stay under the setup limit.
  s.SetDeadline(std::nullopt);
  co_return member->stream;
}

asio::awaitable<base::Result<bool>> ping(base::Token token, p2p::Host& host, std::string secret, std::string name,
                                         std::shared_ptr<LANDiscovery> lan, ReachFallback fallback,
                                         bool requireDirect) {
  auto key = network::AuthKey(secret);
  if (!key.ok()) co_return key.error();
  auto member = co_await dialMember(token, host, secret, name, std::move(lan), std::move(fallback), kPingProtocol,
                                    requireDirect);
  if (!member.ok()) co_return member.error();
  const std::shared_ptr<p2p::Stream> s = member->stream;
  // Closer closes the stream on every return path, including each early error return below.
  struct Closer {
    p2p::Stream& s;
    ~Closer() { s.Close(); }
  } closer{*s};
  s->SetDeadline(setupDeadline());
  if (base::Error err = co_await authInitiator(*s, *key)) co_return base::Error::Wrap("ping " + base::Quote(name), err);
  if (base::Error err = co_await s->Write(kPing)) co_return err;
  uint8_t got[4];
  // Any read error, or four bytes that differ from kPong, ends as a "no pong" error.
  if (co_await p2p::ReadFull(*s, got) || !std::equal(std::begin(got), std::end(got), std::begin(kPong))) {
    co_return base::Error::New("no pong from " + base::Quote(name));
  }
  // The stream is closed before the wait, so it is not held open for up to kDirectWait.
  s->Close();
  co_return co_await awaitDirect(token, host, member->peer, kDirectWait);
}

asio::awaitable<base::Result<bool>> Ping(base::Token token, p2p::Host& host, std::string secret, std::string name,
                                         std::shared_ptr<LANDiscovery> lan, ReachFallback fallback) {
  co_return co_await ping(std::move(token), host, std::move(secret), std::move(name), std::move(lan),
                          std::move(fallback), false);
}

asio::awaitable<base::Error> Hold(base::Token token, p2p::Host& host, std::string secret, std::string name,
                                  std::shared_ptr<LANDiscovery> lan, ReachFallback fallback) {
  auto direct = co_await ping(std::move(token), host, std::move(secret), std::move(name), std::move(lan),
                              std::move(fallback), true);
  // Only success or failure is kept; ping's direct flag is dropped.
  co_return direct.ok() ? base::Error() : direct.error();
}

asio::awaitable<void> bridge(p2p::Stream& stream, p2p::ByteStream& local) {
  (void)co_await p2p::Bridge(stream, local);
}

}  // namespace torv::node
