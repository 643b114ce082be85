/*
 * Runs the hole-punch exchange over a relayed connection. Attach registers a handler that runs
 * Respond, and an observer that starts Initiate on each inbound limited connection; both hold the
 * HolePuncher weakly, and the host keeps it alive. Initiate sends CONNECT with our candidates,
 * reads the peer's CONNECT, sends SYNC, and then dials after half the measured round trip. Respond
 * answers CONNECT with its own, waits for SYNC and dials at once. Both sides dial through
 * DialDirect in opposite roles and stop once a direct connection to the peer exists.
 */
#include "p2p/dcutr/dcutr.h"

#include "base/async.h"
#include "p2p/multiaddr/addr_class.h"
#include "p2p/proto_parse.h"
#include "p2p/tcp/tcp.h"
#include "proto/dcutr.pb.h"

namespace p2p::dcutr {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kExchangeTimeout = std::chrono::seconds(30);
constexpr auto kDialTimeout = std::chrono::seconds(5);
constexpr size_t kMaxAddrs = 32;
// How long to wait for a first peer to tell us where it sees us, and the
// pause between attempts.
constexpr auto kObservationWait = std::chrono::seconds(3);
constexpr auto kRetryPause = std::chrono::milliseconds(500);

asio::awaitable<base::Error> Send(Stream& s, pb::HolePunch::Type type, const std::vector<Multiaddr>& addrs) {
  pb::HolePunch msg;
  msg.set_type(type);
  // Addresses are sent in their binary multiaddr form.
  for (const Multiaddr& a : addrs) msg.add_obsaddrs(std::string(base::AsChars(a.bytes())));
  const std::string bytes = msg.SerializeAsString();
  co_return co_await WriteDelimited(s, base::AsBytes(bytes));
}

// Reads a message of the expected type; for CONNECT, the TCP addresses it names.
asio::awaitable<base::Result<std::vector<Multiaddr>>> Receive(Stream& s, pb::HolePunch::Type type) {
  // Messages are varint length-prefixed and capped at kMaxMessage bytes.
  auto bytes = co_await ReadDelimited(s, kMaxMessage);
  if (!bytes.ok()) co_return bytes.error();
  auto msg = ParseMessage(*bytes);
  if (!msg.ok()) co_return msg.error();
  // A message of another type ends the exchange, for example a SYNC arriving where a CONNECT was
  // expected.
  if (msg->type != type) co_return base::Error::New("unexpected hole punch message");
  co_return std::move(msg->addrs);
}

}  // namespace

base::Result<Message> ParseMessage(ByteView bytes) {
  pb::HolePunch msg;
  if (bytes.size() > kMaxMessage || !ParseProto(msg, bytes)) return base::Error::New("malformed hole punch message");
  Message out{static_cast<int>(msg.type()), {}};
  for (const auto& raw : msg.obsaddrs()) {
    auto a = Multiaddr::FromBytes(base::AsBytes(raw));
    // Unparseable addresses are dropped, a trailing peer id is split off, and only TCP-dialable
    // addresses are kept, up to the first kMaxAddrs of them.
    if (!a.ok()) continue;
    const Multiaddr plain = SplitPeer(*a).first;
    if (tcp::CanDial(plain) && out.addrs.size() < kMaxAddrs) out.addrs.push_back(plain);
  }
  return out;
}

bool HasDirect(const Host& host, const PeerId& peer) {
  for (const ConnView& c : host.ConnsToPeer(peer)) {
    // Any live connection that is not limited counts; ConnsToPeer already leaves out closed
    // sessions.
    if (!c.info.limited) return true;
  }
  return false;
}

std::shared_ptr<HolePuncher> HolePuncher::Attach(const std::shared_ptr<Host>& host) {
  // The object is built with new because the constructor is private.
  std::shared_ptr<HolePuncher> hp(new HolePuncher(host));
  std::weak_ptr<HolePuncher> weak = hp;
  const auto ex = host->executor();
  // The handler holds only a weak pointer, so a stream that arrives after the HolePuncher is gone
  // gets no response from it.
  host->SetStreamHandler(std::string(kProtocol), [weak, ex](std::shared_ptr<Stream> s) {
    if (auto self = weak.lock()) {
      base::Spawn(ex, [](std::shared_ptr<HolePuncher> h, std::shared_ptr<Stream> st) -> asio::awaitable<void> {
        co_await h->Respond(std::move(st));
      }(self, std::move(s)));
    }
  }, /*allow_limited=*/true);
  // The side that received the relayed connection starts the exchange.
  host->OnConnection([weak, ex](const ConnView& c) {
    auto self = weak.lock();
    // The side that dialled through the relay starts nothing; it answers the other side's stream.
    if (!self || !c.info.limited || c.info.outbound) return;
    base::Spawn(ex, [](std::shared_ptr<HolePuncher> h, PeerId peer) -> asio::awaitable<void> {
      co_await h->Initiate(std::move(peer));
    }(self, c.info.remote_peer));
  });
  // The host owns the HolePuncher, since every callback holds it only weakly.
  host->Keep(hp);
  return hp;
}

std::vector<Multiaddr> HolePuncher::Candidates() const {
  std::vector<Multiaddr> out;
  auto host = host_.lock();
  if (!host) return out;
  auto add = [&out](const Multiaddr& a) {
    // Duplicates and addresses without a TCP dial path are left out.
    if (tcp::CanDial(a) && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  // What a NAT shows the world is worth trying whatever its range.
  for (const Multiaddr& a : host->ObservedAddrs()) add(a);
  for (const Multiaddr& a : host->Addrs()) {
    if (IsPublic(a)) add(a);
  }
  return out;
}

asio::awaitable<std::vector<Multiaddr>> HolePuncher::WaitForCandidates() {
  // A connection that just opened may not have finished identify yet.
  const auto until = Clock::now() + kObservationWait;
  auto candidates = Candidates();
  // Polls every 50 ms for up to kObservationWait. The list may still come back empty, and it is
  // then sent as it is.
  while (candidates.empty() && Clock::now() < until) {
    co_await base::Sleep(base::Token(), std::chrono::milliseconds(50));
    candidates = Candidates();
  }
  co_return candidates;
}

asio::awaitable<bool> HolePuncher::DialAll(const PeerId& peer, std::vector<Multiaddr> addrs, bool server_role) {
  for (const Multiaddr& a : addrs) {
    auto host = host_.lock();
    // Stops early if a direct connection already exists, perhaps from the other side's dial. It
    // returns false only when the host is gone.
    if (!host || HasDirect(*host, peer)) co_return host != nullptr;
    // Each address gets kDialTimeout. server_role gives the two ends opposite handshake roles on
    // the simultaneously opened connection.
    const base::Error err = co_await host->DialDirect(base::Token().WithTimeout(kDialTimeout), peer, a, server_role);
    if (!err) co_return true;
  }
  auto host = host_.lock();
  // After every dial has failed, a connection the other side made in the meantime still counts as
  // success.
  co_return host && HasDirect(*host, peer);
}

asio::awaitable<void> HolePuncher::Initiate(PeerId peer) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) co_await base::Sleep(base::Token(), kRetryPause);
    auto host = host_.lock();
    // Each attempt rechecks the host: a closed host, or one that already has a direct connection,
    // ends punching.
    if (!host || host->closed() || HasDirect(*host, peer)) co_return;
    StreamOptions options;
    options.allow_limited = true;
    options.reason = "hole punching";
    auto stream = co_await host->NewStream(base::Token().WithTimeout(kExchangeTimeout), peer, std::string(kProtocol),
                                           options);
    if (!stream.ok()) co_return;  // the other side does not punch
    auto s = *stream;
    s->SetDeadline(Clock::now() + kExchangeTimeout);
    // The strong reference is dropped before the waits, so this coroutine does not keep the host
    // alive.
    host.reset();
    const auto ours = co_await WaitForCandidates();
    // The round trip is timed from sending our CONNECT to receiving the peer's CONNECT.
    const auto start = Clock::now();
    // A failed step moves on to the next attempt, which first pauses for kRetryPause.
    if (co_await Send(*s, pb::HolePunch::CONNECT, ours)) continue;
    auto theirs = co_await Receive(*s, pb::HolePunch::CONNECT);
    if (!theirs.ok()) continue;
    const auto rtt = Clock::now() - start;
    const std::vector<Multiaddr> none;
    if (co_await Send(*s, pb::HolePunch::SYNC, none)) continue;
    s->Close();
    // Dial when the SYNC arrives at the other side, half a round trip on.
    co_await base::Sleep(base::Token(), std::chrono::duration_cast<base::Duration>(rtt / 2));
    // With a 100 ms round trip, the dial starts 50 ms after SYNC is sent, about when the peer
    // receives it and dials back.
    if (co_await DialAll(peer, *theirs, /*server_role=*/true)) co_return;
  }
}

asio::awaitable<void> HolePuncher::Respond(std::shared_ptr<Stream> s) {
  const PeerId peer = s->RemotePeer();
  // The whole exchange is bounded by kExchangeTimeout.
  s->SetDeadline(Clock::now() + kExchangeTimeout);
  auto theirs = co_await Receive(*s, pb::HolePunch::CONNECT);
  if (!theirs.ok()) {
    // Reset rather than Close, so the initiator sees an error instead of an orderly end.
    s->Reset();
    co_return;
  }
  // Candidates are gathered only after the peer's CONNECT, so any wait here counts toward the
  // initiator's measured round trip.
  const auto ours = co_await WaitForCandidates();
  if (co_await Send(*s, pb::HolePunch::CONNECT, ours)) co_return;
  auto sync = co_await Receive(*s, pb::HolePunch::SYNC);
  s->Close();
  if (!sync.ok()) co_return;
  (void)co_await DialAll(peer, *theirs, /*server_role=*/false);
}

}  // namespace p2p::dcutr
