/*
 * Implements the host. Listeners accept TCP connections, which are upgraded by negotiating and
 * running the security protocol and then yamux; the resulting sessions are kept in conns_ by id.
 * Outbound dials go through the same Upgrade path. Each added connection is identified, shown to
 * observers and exposed to trimming. Inbound streams are negotiated against handlers_, and on
 * limited (relayed) connections only protocols that allow it are accepted. Outbound streams take
 * the best connection and dial when none fits. Connect races direct addresses and then tries
 * relays one at a time, and identify feeds the peerstore and the list of addresses others observe
 * us at.
 */
#include "p2p/host/host.h"

#include <algorithm>

#include "base/async.h"
#include "p2p/core/interfaces.h"
#include "p2p/mss/multistream.h"
#include "p2p/multiaddr/addr_class.h"
#include "p2p/noise/noise.h"
#include "p2p/tcp/tcp.h"
#include "p2p/proto_parse.h"
#include "proto/identify.pb.h"

namespace p2p {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxIdentifyMessage = 64 * 1024;
// observed_ keeps at most this many addresses, most recent first.
constexpr size_t kMaxObservedAddrs = 16;
constexpr auto kIdentifyTimeout = std::chrono::seconds(30);
constexpr auto kDialAttemptLimit = std::chrono::seconds(10);
// The cap on direct dialling when a relay, or an existing relayed connection, could serve instead.
constexpr auto kDirectBeforeRelay = std::chrono::seconds(3);
constexpr char kIdentifyProtocolVersion[] = "ipfs/0.1.0";
// The built-in ping echoes payloads of this fixed size.
constexpr size_t kPingSize = 32;

// Agrees on one protocol, proposing it as the dialer or accepting only it.
asio::awaitable<base::Result<std::string>> AgreeOn(ByteStream& s, bool initiator, std::string protocol) {
  // The dialer proposes only this protocol, and the listener accepts no other, so a peer offering
  // anything else fails the negotiation.
  if (initiator) {
    const std::vector<std::string> proposals(1, protocol);
    co_return co_await mss::SelectOneOf(s, proposals);
  }
  co_return co_await mss::Negotiate(s, [&protocol](std::string_view p) { return p == protocol; });
}

bool Contains(const std::vector<Multiaddr>& list, const Multiaddr& a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

}  // namespace

// A session with its id and open time. negotiating counts inbound streams still choosing a
// protocol and is bounded by max_negotiating_streams.
struct Host::Connection {
  uint64_t id;
  std::shared_ptr<yamux::Session> session;
  // opened drives the trimming grace period and the oldest-first order.
  Clock::time_point opened = Clock::now();
  size_t negotiating = 0;
  const ConnInfo& info() const { return session->info(); }
  ConnView View() const { return {id, info(), opened, session->NumStreams()}; }
};

Host::Host(asio::any_io_executor ex, PrivateKey identity, HostConfig config)
    : ex_(std::move(ex)),
      identity_(std::move(identity)),
      id_(PeerId::FromPublicKey(identity_.Public())),
      config_(std::move(config)),
      security_(std::make_unique<noise::Noise>(identity_)) {}

Host::~Host() { Close(); }

base::Result<std::shared_ptr<Host>> Host::New(asio::any_io_executor ex, PrivateKey identity, HostConfig config) {
  std::shared_ptr<Host> host(new Host(std::move(ex), std::move(identity), std::move(config)));
  // Addresses we cannot listen on are skipped; only when none works is it
  // an error.
  base::Error first_failure;
  for (const Multiaddr& addr : host->config_.listen) {
    base::Result<std::unique_ptr<tcp::Listener>> listener =
        tcp::CanDial(addr) ? tcp::Listener::Listen(host->ex_, addr)
                           : base::Error::New("no transport for listen address " + addr.ToString());
    if (listener.ok()) {
      host->listeners_.push_back(std::move(*listener));
    } else if (!first_failure) {
      first_failure = listener.error();
    }
  }
  // An empty listen list gives no failure, and the host is returned with no listeners.
  if (host->listeners_.empty() && first_failure) return first_failure;
  // Done here rather than in the constructor, because weak_from_this works only once a shared_ptr
  // owns the host.
  host->RegisterBuiltins();
  for (const auto& l : host->listeners_) {
    base::Spawn(host->ex_, [](std::weak_ptr<Host> weak, std::shared_ptr<tcp::Listener> listener) -> asio::awaitable<void> {
      if (auto h = weak.lock()) {
        auto loop = h->AcceptLoop(listener);
        h.reset();  // the loop holds no strong reference while it waits
        co_await std::move(loop);
      }
    }(host, l));
  }
  return host;
}

// ------------------------------------------------------------- addresses --

std::vector<Multiaddr> Host::ListenAddrs() const {
  std::vector<Multiaddr> out;
  for (const auto& l : listeners_) out.push_back(l->Addr());
  return out;
}

std::vector<Multiaddr> Host::Addrs() const {
  std::vector<Multiaddr> out;
  const auto interfaces = InterfaceAddresses();
  // Specific listen addresses are used as they are. An unspecified one is expanded to each
  // same-family interface address with the listener's port, leaving out IPv6 link-local and
  // IPv4-mapped addresses. Observed addresses follow, and duplicates are dropped throughout.
  for (const auto& l : listeners_) {
    if (!IsUnspecified(l->Addr())) {
      if (!Contains(out, l->Addr())) out.push_back(l->Addr());
      continue;
    }
    for (const auto& ip : interfaces) {
      if (ip.is_v6() != l->IsV6()) continue;
      if (ip.is_v6() && (ip.to_v6().is_link_local() || ip.to_v6().is_v4_mapped())) continue;
      const Multiaddr a = tcp::FromEndpoint({ip, l->Port()});
      if (!a.empty() && !Contains(out, a)) out.push_back(a);
    }
  }
  for (const Multiaddr& a : observed_) {
    if (!Contains(out, a)) out.push_back(a);
  }
  return out;
}

std::vector<Multiaddr> Host::ObservedAddrs() const { return observed_; }

// -------------------------------------------------------------- handlers --

void Host::SetStreamHandler(const std::string& protocol, StreamHandler handler, bool allow_limited) {
  // Replacing a handler keeps one entry per protocol, and PushIdentify tells connected peers about
  // the changed protocol list.
  handlers_[protocol] = {std::move(handler), allow_limited};
  PushIdentify();
}

void Host::RemoveStreamHandler(const std::string& protocol) {
  // Pushes only when something was actually removed.
  if (handlers_.erase(protocol)) PushIdentify();
}

std::vector<std::string> Host::Protocols() const {
  std::vector<std::string> out;
  for (const auto& [p, h] : handlers_) out.push_back(p);
  return out;
}

// ----------------------------------------------------------- connections --

asio::awaitable<void> Host::AcceptLoop(std::shared_ptr<tcp::Listener> listener) {
  std::weak_ptr<Host> weak = weak_from_this();
  for (;;) {
    auto conn = co_await listener->Accept();
    auto self = weak.lock();
    // Checked after Accept resumes, so a host that was closed or destroyed during the wait ends
    // the loop.
    if (!self || closed_) co_return;
    if (!conn.ok()) {
      // Canceled ends the loop; other accept errors are retried after a short pause.
      if (conn.error().Is(base::Canceled())) co_return;
      co_await base::Sleep(base::Token(), std::chrono::milliseconds(50));  // e.g. out of descriptors
      continue;
    }
    // Over either limit, the raw connection is closed before any handshake.
    if (pending_handshakes_ >= config_.limits.max_pending_handshakes || conns_.size() >= config_.limits.max_conns) {
      (*conn)->Close();
      continue;
    }
    const Multiaddr local = (*conn)->LocalAddr();
    const Multiaddr remote = (*conn)->RemoteAddr();
    base::Spawn(ex_, [](std::shared_ptr<Host> h, std::unique_ptr<ByteStream> raw, Multiaddr l,
                        Multiaddr r) -> asio::awaitable<void> {
      co_await h->UpgradeInbound(std::move(raw), std::move(l), std::move(r));
    }(self, std::move(*conn), local, remote));
  }
}

asio::awaitable<void> Host::UpgradeInbound(std::unique_ptr<ByteStream> raw, Multiaddr local, Multiaddr remote) {
  // The counter stays raised for the whole upgrade and is lowered whatever the outcome, since
  // RunUnder hands back a result.
  ++pending_handshakes_;
  ConnInfo info;
  info.local_peer = id_;
  info.local_addr = std::move(local);
  info.remote_addr = std::move(remote);
  info.outbound = false;
  const base::Token token = base::Token().WithTimeout(config_.limits.handshake_timeout);
  auto conn = co_await base::RunUnder(token, Upgrade(std::move(raw), std::move(info), false, std::nullopt));
  --pending_handshakes_;
  (void)conn;  // a failed inbound upgrade just ends
}

asio::awaitable<base::Result<std::shared_ptr<Host::Connection>>> Host::Upgrade(std::unique_ptr<ByteStream> raw,
                                                                               ConnInfo info, bool initiator,
                                                                               std::optional<PeerId> expected) {
  // Security is negotiated on the raw stream first. The muxer may be agreed inside the security
  // handshake; otherwise it is negotiated on the secured stream. yamux is the only muxer offered.
  auto chosen = co_await AgreeOn(*raw, initiator, std::string(security_->ProtocolId()));
  if (!chosen.ok()) co_return base::Error::Wrap("negotiate security", chosen.error());
  const std::vector<std::string> muxers = {std::string(yamux::kProtocolId)};
  auto secure = co_await security_->Secure(std::move(raw), initiator, expected, muxers);
  if (!secure.ok()) co_return secure.error();
  if (secure->muxer.empty()) {
    auto muxer = co_await AgreeOn(*secure->conn, initiator, muxers[0]);
    if (!muxer.ok()) co_return base::Error::Wrap("negotiate stream multiplexer", muxer.error());
  } else if (secure->muxer != yamux::kProtocolId) {
    co_return base::Error::New("unsupported stream multiplexer " + secure->muxer);
  }
  // A session whose proven peer differs from the one dialled is refused before it is added.
  if (expected && secure->remote_peer != *expected) {
    co_return base::Error::New("peer id mismatch: expected " + expected->ToString() + ", got " +
                               secure->remote_peer.ToString());
  }
  info.remote_peer = secure->remote_peer;
  info.remote_key = secure->remote_key;
  auto session = yamux::Session::New(ex_, std::move(secure->conn), initiator, std::move(info), config_.yamux);
  // AddConnection may still refuse the session.
  co_return AddConnection(std::move(session));
}

asio::awaitable<base::Result<ConnView>> Host::UpgradeAndAdd(base::Token token, std::unique_ptr<ByteStream> raw,
                                                            ConnInfo info, bool initiator,
                                                            std::optional<PeerId> expected) {
  info.local_peer = id_;
  // The caller's token is further limited by handshake_timeout.
  auto conn = co_await base::RunUnder(token.WithTimeout(config_.limits.handshake_timeout),
                                      Upgrade(std::move(raw), std::move(info), initiator, std::move(expected)));
  if (!conn.ok()) co_return conn.error();
  co_return (*conn)->View();
}

asio::awaitable<base::Error> Host::DialDirect(base::Token token, const PeerId& peer, const Multiaddr& addr,
                                              bool server_role) {
  // server_role inverts the security role, so the side in the server role answers the handshake.
  auto conn = co_await DialAddr(std::move(token), peer, addr, !server_role);
  co_return conn.ok() ? base::Error() : conn.error();
}

base::Result<std::shared_ptr<Host::Connection>> Host::AddConnection(std::shared_ptr<yamux::Session> session) {
  const PeerId peer = session->info().remote_peer;
  // Each refusal closes the session before returning, so no session is left open without an entry.
  if (closed_) {
    session->Close();
    return base::Error::New("host is closed");
  }
  if (peer == id_) {
    session->Close();
    return base::Error::New("connected to ourselves");
  }
  // A peer already at max_conns_per_peer, or a host already at max_conns, refuses the new session.
  if (ConnsToPeer(peer).size() >= config_.limits.max_conns_per_peer || conns_.size() >= config_.limits.max_conns) {
    session->Close();
    return base::Error::New("too many connections to " + peer.ToString());
  }
  auto conn = std::make_shared<Connection>();
  conn->id = next_conn_id_++;
  conn->session = session;
  conns_[conn->id] = conn;
  std::weak_ptr<Host> weak = weak_from_this();
  std::weak_ptr<Connection> weak_conn = conn;
  // Both callbacks capture weak pointers, so a session that outlives the host or its entry does
  // nothing on new streams or on close.
  session->Start(
      [weak, weak_conn](std::shared_ptr<yamux::YamuxStream> s) {
        auto h = weak.lock();
        auto c = weak_conn.lock();
        if (h && c) h->OnInboundStream(c, std::move(s));
      },
      [weak, id = conn->id](const base::Error&) {
        if (auto h = weak.lock()) h->RemoveConnection(id);
      });
  const ConnInfo& info = session->info();
  if (info.remote_key) peerstore_.SetPublicKey(peer, *info.remote_key);
  // Only direct outbound connections record their remote address, which is the address the peer
  // was dialled at.
  if (!info.limited && info.outbound) peerstore_.AddAddrs(peer, {info.remote_addr}, kConnectedAddrTTL);
  base::Spawn(ex_, [](std::shared_ptr<Host> h, std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    co_await h->Identify(std::move(c));
  }(shared_from_this(), conn));
  // A connection inside its grace period is never a trimming candidate, so the new one survives
  // unless grace is zero.
  TrimConnections();
  const ConnView view = conn->View();
  // Observers see the connection only after it is registered and identify has started.
  for (const auto& observe : observers_) observe(view);
  return conn;
}

void Host::RemoveConnection(uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  const PeerId peer = it->second->info().remote_peer;
  conns_.erase(it);
  // When the last connection to a peer goes, its connected-TTL addresses move to
  // kRecentlyConnectedAddrTTL.
  if (ConnsToPeer(peer).empty()) peerstore_.UpdateAddrs(peer, kConnectedAddrTTL, kRecentlyConnectedAddrTTL);
}

std::vector<ConnView> Host::ConnsToPeer(const PeerId& peer) const {
  std::vector<ConnView> out;
  for (const auto& [id, c] : conns_) {
    // Closed sessions that have not yet been removed are left out.
    if (c->info().remote_peer == peer && !c->session->closed()) out.push_back(c->View());
  }
  return out;
}

std::vector<ConnView> Host::Conns() const {
  std::vector<ConnView> out;
  for (const auto& [id, c] : conns_) {
    if (!c->session->closed()) out.push_back(c->View());
  }
  return out;
}

void Host::ClosePeer(const PeerId& peer) {
  // Sessions are collected first, so removals that a close may trigger do not disturb the map
  // iteration.
  std::vector<std::shared_ptr<Connection>> doomed;
  for (const auto& [id, c] : conns_) {
    if (c->info().remote_peer == peer) doomed.push_back(c);
  }
  for (auto& c : doomed) c->session->Close();
}

std::shared_ptr<Host::Connection> Host::BestConnection(const PeerId& peer, bool allow_limited) const {
  std::shared_ptr<Connection> limited;
  for (const auto& [id, c] : conns_) {
    if (c->info().remote_peer != peer || c->session->closed()) continue;
    // A direct connection is returned as soon as one is found. The first limited one is kept in
    // case none is direct, and is returned only if allowed.
    if (!c->info().limited) return c;
    if (!limited) limited = c;
  }
  return allow_limited ? limited : nullptr;
}

void Host::Protect(const PeerId& peer, const std::string& tag) { protected_[peer].insert(tag); }

// Returns true only when the peer still has other tags after this one is removed. A peer never
// protected, or one whose last tag just went, gives false.
bool Host::Unprotect(const PeerId& peer, const std::string& tag) {
  auto it = protected_.find(peer);
  if (it == protected_.end()) return false;
  it->second.erase(tag);
  if (it->second.empty()) {
    protected_.erase(it);
    return false;
  }
  return true;
}

bool Host::IsProtected(const PeerId& peer) const { return protected_.count(peer) > 0; }

void Host::TrimConnections() {
  // With high_water 100, low_water 80 and 101 connections, up to 21 candidates are closed, fewest
  // streams first and oldest among equals. Protected peers and connections younger than grace are
  // spared, so fewer may close.
  if (conns_.size() <= config_.conn_manager.high_water) return;
  const auto now = Clock::now();
  std::vector<std::shared_ptr<Connection>> candidates;
  for (const auto& [id, c] : conns_) {
    if (IsProtected(c->info().remote_peer) || now - c->opened < config_.conn_manager.grace) continue;
    candidates.push_back(c);
  }
  // Idle connections first, then the oldest.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a->session->NumStreams() != b->session->NumStreams()) {
      return a->session->NumStreams() < b->session->NumStreams();
    }
    return a->opened < b->opened;
  });
  size_t excess = conns_.size() - config_.conn_manager.low_water;
  for (auto& c : candidates) {
    if (excess == 0) break;
    c->session->Close();
    --excess;
  }
}

void Host::Close() {
  if (closed_) return;
  closed_ = true;
  observers_.clear();
  circuit_dialer_ = nullptr;
  attachments_.clear();
  for (auto& l : listeners_) l->Close();
  // conns_ is emptied before the sessions close, so close callbacks that reach RemoveConnection
  // find nothing to erase.
  auto conns = std::move(conns_);
  conns_.clear();
  for (auto& [id, c] : conns) c->session->Close();
}

// ---------------------------------------------------------------- dialing --

asio::awaitable<base::Error> Host::Connect(base::Token token, const AddrInfo& info, DialOptions options) {
  if (closed_) co_return base::Error::New("host is closed");
  if (info.id == id_) co_return base::Error::New("cannot connect to ourselves");
  // An existing direct connection satisfies the call at once.
  if (BestConnection(info.id, false)) co_return base::Error();
  // Given addresses are stored with a temporary TTL and then merged with known ones, unless
  // only_given is set.
  peerstore_.AddAddrs(info.id, info.addrs, kTempAddrTTL);
  std::vector<Multiaddr> candidates;
  for (const Multiaddr& a : info.addrs) {
    if (!Contains(candidates, a)) candidates.push_back(a);
  }
  for (const Multiaddr& a : options.only_given ? std::vector<Multiaddr>() : peerstore_.Addrs(info.id)) {
    if (!Contains(candidates, a)) candidates.push_back(a);
  }
  std::vector<Multiaddr> direct;
  for (const Multiaddr& a : candidates) {
    if (!a.HasProtocol(kP2PCircuit) && tcp::CanDial(a)) direct.push_back(a);
  }
  // A relayed connection serves callers that accept one, unless there are
  // direct addresses to try first (the peer may have been found nearby).
  const bool have_limited = !options.force_direct && BestConnection(info.id, true);
  // A relayed connection is enough when there are no direct addresses to try.
  if (have_limited && direct.empty()) co_return base::Error();
  // Relays are tried only with a circuit dialer, without force_direct, with no relayed connection
  // already, and when some circuit address exists.
  const bool relays = circuit_dialer_ && !options.force_direct && !have_limited &&
                      std::any_of(candidates.begin(), candidates.end(),
                                  [](const Multiaddr& a) { return a.HasProtocol(kP2PCircuit); });
  // Direct addresses first, all at once; relays only when allowed and
  // nothing else worked, one after another.
  std::string failures;
  size_t tried = direct.size();
  if (!direct.empty()) {
    // With a relay to fall back on, stale addresses must not hold it up long.
    const base::Token race = relays || have_limited ? token.WithTimeout(kDirectBeforeRelay) : token;
    base::Error err = co_await DialAny(race, info.id, std::move(direct));
    // If direct dialling failed but a relayed connection exists, that connection still counts as
    // success.
    if (!err || (have_limited && BestConnection(info.id, true))) co_return base::Error();
    // When the caller's own token ended, its error is returned instead of the dial failures.
    if (base::Error ended = token.Err()) co_return ended;
    failures = err.Message();
  }
  for (const Multiaddr& a : candidates) {
    if (!relays || !a.HasProtocol(kP2PCircuit)) continue;
    if (base::Error err = token.Err()) co_return err;
    const CircuitDialer dial = circuit_dialer_;  // Close() clears it
    if (closed_ || !dial) co_return base::Error::New("host is closed");
    // tried counts attempted addresses, so the final error can tell "no dialable addresses" apart
    // from failed dials.
    ++tried;
    // The address is passed with its circuit part removed, and each try is bounded by
    // kDialAttemptLimit.
    base::Error err = co_await dial(token.WithTimeout(kDialAttemptLimit), a.DecapsulateCode(kP2PCircuit), info.id);
    if (!err) co_return base::Error();
    failures += (failures.empty() ? "" : "; ") + err.Message();
  }
  if (tried == 0) co_return base::Error::New("no dialable addresses for " + info.id.ToString());
  co_return base::Error::New("failed to dial " + info.id.ToString() + ": " + failures);
}

asio::awaitable<base::Error> Host::DialAny(base::Token token, const PeerId& peer, std::vector<Multiaddr> addrs) {
  // One address that never answers must not hold up the others.
  struct Race {
    explicit Race(asio::any_io_executor ex, size_t n) : done(std::move(ex)), failures(n), pending(n) {}
    base::Notifier done;
    std::vector<std::string> failures;  // in address order
    size_t pending;
    bool won = false;
  };
  // The race state is shared with the spawned dials, so it outlives this coroutine if this returns
  // first.
  auto race = std::make_shared<Race>(ex_, addrs.size());
  // A child of the caller's token, cancelled once a dial wins or all have failed, which stops the
  // remaining dials.
  const base::Token group = token.WithCancel();
  for (size_t i = 0; i < addrs.size(); ++i) {
    base::Spawn(ex_, [](std::shared_ptr<Host> self, std::shared_ptr<Race> r, base::Token t, PeerId p, Multiaddr a,
                        size_t index) -> asio::awaitable<void> {
      auto conn = co_await self->DialAddr(t.WithTimeout(kDialAttemptLimit), p, a, true);
      if (conn.ok()) {
        r->won = true;
      } else {
        r->failures[index] = conn.error().Message();
      }
      --r->pending;
      r->done.Notify();
    }(shared_from_this(), race, group, peer, addrs[i], i));
  }
  while (!race->won && race->pending > 0) co_await race->done.Wait();
  group.Cancel();
  if (race->won) co_return base::Error();
  std::string failures;
  // Failures are joined in address order with "; ". An empty address list starts no dials and
  // yields an error with an empty message.
  for (const std::string& f : race->failures) failures += (failures.empty() ? "" : "; ") + f;
  co_return base::Error::New(failures);
}

asio::awaitable<base::Result<std::shared_ptr<Host::Connection>>> Host::DialAddr(base::Token token, const PeerId& peer,
                                                                                const Multiaddr& addr, bool initiator) {
  std::optional<uint16_t> port;
  auto ep = tcp::ToEndpoint(addr);
  // Dials from a same-family listener's port when there is one, so the outgoing connection leaves
  // from the port peers know; with several matches, the last one wins.
  for (const auto& l : listeners_) {
    if (ep.ok() && l->IsV6() == ep->address().is_v6()) port = l->Port();
  }
  auto raw = co_await base::RunUnder(token, tcp::Dial(ex_, addr, port));
  if (!raw.ok() && port && !raw.error().Is(base::DeadlineExceeded()) && !raw.error().Is(base::Canceled())) {
    raw = co_await base::RunUnder(token, tcp::Dial(ex_, addr, std::nullopt));  // the shared port may be taken
  }
  if (!raw.ok()) co_return raw.error();
  ConnInfo info;
  info.local_peer = id_;
  info.local_addr = (*raw)->LocalAddr();
  info.remote_addr = (*raw)->RemoteAddr();
  info.outbound = true;
  const base::Token upgrade = token.WithTimeout(config_.limits.handshake_timeout);
  // expected is set to peer, so Upgrade refuses a connection that proves to be someone else.
  auto conn = co_await base::RunUnder(upgrade, Upgrade(std::move(*raw), std::move(info), initiator, peer));
  if (!conn.ok()) co_return base::Error::Wrap("upgrade " + addr.ToString(), conn.error());
  co_return conn;
}

asio::awaitable<base::Result<std::shared_ptr<Stream>>> Host::NewStream(base::Token token, const PeerId& peer,
                                                                       std::vector<std::string> protocols,
                                                                       StreamOptions options) {
  auto conn = BestConnection(peer, options.allow_limited);
  if (!conn) {
    const AddrInfo known{peer, {}};
    const bool only_limited = BestConnection(peer, true) != nullptr;
    DialOptions dial;
    // If only a relayed connection exists, force_direct keeps Connect from settling for it.
    dial.force_direct = only_limited;
    dial.reason = "a direct connection is needed";
    if (base::Error err = co_await Connect(token, known, dial)) {
      if (only_limited) co_return base::Error::Wrap("only a limited connection to " + peer.ToString() + " exists", err);
      co_return err;
    }
    conn = BestConnection(peer, options.allow_limited);
    if (!conn) co_return base::Error::New("no usable connection to " + peer.ToString());
  }
  auto stream = conn->session->OpenStream();
  if (!stream.ok()) co_return stream.error();
  // Protocols are offered in the given order. On refusal the stream is reset, so the peer sees it
  // abandoned.
  auto chosen = co_await base::RunUnder(token, mss::SelectOneOf(**stream, protocols));
  if (!chosen.ok()) {
    (*stream)->Reset();
    co_return chosen.error();
  }
  (*stream)->SetProtocol(*chosen);
  co_return std::shared_ptr<Stream>(*stream);
}

void Host::OnInboundStream(const std::shared_ptr<Connection>& conn, std::shared_ptr<yamux::YamuxStream> stream) {
  // Streams beyond max_negotiating_streams on one connection are reset at once.
  if (closed_ || conn->negotiating >= config_.limits.max_negotiating_streams) {
    stream->Reset();
    return;
  }
  ++conn->negotiating;
  base::Spawn(ex_, [](std::shared_ptr<Host> h, std::shared_ptr<Connection> c,
                      std::shared_ptr<yamux::YamuxStream> s) -> asio::awaitable<void> {
    co_await h->Negotiate(std::move(c), std::move(s));
  }(shared_from_this(), conn, std::move(stream)));
}

asio::awaitable<void> Host::Negotiate(std::shared_ptr<Connection> conn, std::shared_ptr<yamux::YamuxStream> stream) {
  const base::Token token = base::Token().WithTimeout(config_.limits.negotiation_timeout);
  const bool limited = conn->info().limited;
  // Only protocols with a handler are accepted, and on a limited connection only those that allow
  // limited connections.
  auto chosen = co_await base::RunUnder(token, mss::Negotiate(*stream, [this, limited](std::string_view p) {
                                          auto it = handlers_.find(std::string(p));
                                          return it != handlers_.end() && (!limited || it->second.allow_limited);
                                        }));
  // Lowered on every outcome, before the result is examined.
  --conn->negotiating;
  if (!chosen.ok() || closed_) {
    stream->Reset();
    co_return;
  }
  // Looked up again because the handler may have been removed during negotiation.
  auto it = handlers_.find(*chosen);
  if (it == handlers_.end()) {
    stream->Reset();
    co_return;
  }
  stream->SetProtocol(*chosen);
  auto handler = it->second.fn;  // the handler may replace itself
  handler(std::move(stream));
}

// ----------------------------------------------------- identify and ping --

namespace {

asio::awaitable<void> ServeIdentify(std::shared_ptr<Stream> s, Bytes msg) {
  s->SetDeadline(Clock::now() + kIdentifyTimeout);
  // On a successful write, the sending side is closed so the reader sees the message end; the
  // stream is closed either way.
  if (!co_await WriteDelimited(*s, msg)) (void)co_await s->CloseWrite();
  s->Close();
}

asio::awaitable<void> ServePing(std::shared_ptr<Stream> s) {
  uint8_t buf[kPingSize];
  // Echo each 32-byte ping until the other side stops.
  while (!co_await ReadFull(*s, buf)) {
    if (co_await s->Write(buf)) break;
  }
  s->Close();
}

}  // namespace

void Host::RegisterBuiltins() {
  std::weak_ptr<Host> weak = weak_from_this();
  const auto identify = [weak](std::shared_ptr<Stream> s) {
    auto h = weak.lock();
    if (!h) return;
    // Limited connections get no observed address in the message.
    Bytes msg = h->IdentifyMessage(s->Conn().limited ? Multiaddr() : s->Conn().remote_addr);
    base::Spawn(h->ex_, ServeIdentify(std::move(s), std::move(msg)));
  };
  const auto push = [weak](std::shared_ptr<Stream> s) {
    if (auto h = weak.lock()) base::Spawn(h->ex_, ReceiveIdentifyPush(weak, std::move(s)));
  };
  const auto ping = [weak](std::shared_ptr<Stream> s) {
    if (auto h = weak.lock()) base::Spawn(h->ex_, ServePing(std::move(s)));
  };
  // All three built-ins are allowed on limited connections. They are written directly into
  // handlers_, which skips the identify push that SetStreamHandler would make.
  handlers_[std::string(kIdentifyProtocol)] = {identify, true};
  handlers_[std::string(kIdentifyPushProtocol)] = {push, true};
  handlers_[std::string(kPingProtocol)] = {ping, true};
}

asio::awaitable<void> Host::ReceiveIdentifyPush(std::weak_ptr<Host> weak, std::shared_ptr<Stream> s) {
  s->SetDeadline(Clock::now() + kIdentifyTimeout);
  auto msg = co_await ReadDelimited(*s, kMaxIdentifyMessage);
  s->Close();
  auto h = weak.lock();
  // The host is locked only after the read, so the wait holds no strong reference to it.
  if (h && msg.ok() && !h->closed_) h->RecordIdentify(s->RemotePeer(), *msg, true);
}

Bytes Host::IdentifyMessage(const Multiaddr& observed) const {
  pb::Identify msg;
  msg.set_protocolversion(kIdentifyProtocolVersion);
  msg.set_agentversion(config_.agent_version);
  const Bytes key = identity_.Public().Marshal();
  msg.set_publickey(std::string(base::AsChars(key)));
  // Advertises Addrs(), observed addresses included, and every registered protocol.
  for (const Multiaddr& a : Addrs()) msg.add_listenaddrs(std::string(base::AsChars(a.bytes())));
  if (!observed.empty()) msg.set_observedaddr(std::string(base::AsChars(observed.bytes())));
  for (const auto& [p, h] : handlers_) msg.add_protocols(p);
  return base::ToBytes(msg.SerializeAsString());
}

void Host::RecordIdentify(const PeerId& peer, ByteView message, bool push) {
  pb::Identify msg;
  if (!ParseProto(msg, message)) return;
  // A key that does not match the peer id drops the whole message, not just the key.
  if (msg.has_publickey()) {
    auto key = PublicKey::Unmarshal(base::AsBytes(msg.publickey()));
    if (!key.ok() || PeerId::FromPublicKey(*key) != peer) return;  // lies about who it is
    peerstore_.SetPublicKey(peer, *key);
  }
  std::vector<Multiaddr> addrs;
  for (const auto& raw : msg.listenaddrs()) {
    auto a = Multiaddr::FromBytes(base::AsBytes(raw));
    if (a.ok() && !a->empty()) addrs.push_back(SplitPeer(*a).first);
  }
  // The TTL depends on whether a live connection to the peer remains.
  if (!addrs.empty()) peerstore_.AddAddrs(peer, addrs, ConnsToPeer(peer).empty() ? kRecentlyConnectedAddrTTL
                                                                                 : kConnectedAddrTTL);
  // A push without protocols leaves the known list alone, while a full identify replaces it even
  // when the list is empty.
  if (msg.protocols_size() > 0 || !push) {
    peerstore_.SetProtocols(peer, {msg.protocols().begin(), msg.protocols().end()});
  }
  if (msg.has_agentversion()) peerstore_.SetAgent(peer, msg.agentversion());
  // Only replies to our own identify requests update observed addresses, and circuit addresses are
  // ignored.
  if (!push && msg.has_observedaddr()) {
    auto observed = Multiaddr::FromBytes(base::AsBytes(msg.observedaddr()));
    if (observed.ok() && !observed->empty() && !observed->HasProtocol(kP2PCircuit)) {
      const Multiaddr a = SplitPeer(*observed).first;
      // An address seen again moves to the front. With kMaxObservedAddrs (16) already kept, a new
      // seventeenth address drops the oldest.
      observed_.erase(std::remove(observed_.begin(), observed_.end(), a), observed_.end());
      observed_.insert(observed_.begin(), a);
      if (observed_.size() > kMaxObservedAddrs) observed_.pop_back();
    }
  }
}

// A stream on this connection speaking protocol, with the identify time limit.
static asio::awaitable<std::shared_ptr<Stream>> OpenOn(yamux::Session& session, std::string_view protocol) {
  auto stream = session.OpenStream();
  // Returns null on any failure, and callers then skip the exchange.
  if (!stream.ok()) co_return nullptr;
  auto s = *stream;
  s->SetDeadline(Clock::now() + kIdentifyTimeout);
  const std::vector<std::string> proposals(1, std::string(protocol));
  if (!(co_await mss::SelectOneOf(*s, proposals)).ok()) {
    s->Reset();
    co_return nullptr;
  }
  co_return s;
}

asio::awaitable<void> Host::Identify(std::shared_ptr<Connection> conn) {
  // Runs once for each connection that AddConnection adds. A failed exchange records nothing.
  auto s = co_await OpenOn(*conn->session, kIdentifyProtocol);
  if (!s) co_return;
  auto msg = co_await ReadDelimited(*s, kMaxIdentifyMessage);
  s->Close();
  if (msg.ok() && !closed_) RecordIdentify(conn->info().remote_peer, *msg, false);
}

void Host::PushIdentify() {
  // One coroutine per connection, each on its own stream. The message is built for each connection
  // because the observed address differs between them.
  for (const auto& [id, c] : conns_) {
    base::Spawn(ex_, [](std::shared_ptr<Host> h, std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
      auto s = co_await OpenOn(*conn->session, kIdentifyPushProtocol);
      if (!s) co_return;
      const Bytes msg = h->IdentifyMessage(conn->info().limited ? Multiaddr() : conn->info().remote_addr);
      if (!co_await WriteDelimited(*s, msg)) (void)co_await s->CloseWrite();
      s->Close();
    }(shared_from_this(), c));
  }
}

}  // namespace p2p
