/*
 * Implements the relay side of Circuit Relay v2. Start registers a hop handler that spawns Serve
 * for each stream. Serve reads one request, expires old reservations, then dispatches to Reserve
 * or Connect. Reserve records peers in reservations_ and answers with a signed voucher; Connect
 * requires the target to hold a reservation, opens a stop stream to it and pipes bytes both ways
 * under the time and data limits. circuits_ counts open circuits per peer, and open_ tracks
 * relayed streams so that Close can cut them.
 */
#include "p2p/relay/service.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>

#include "base/async.h"
#include "p2p/multiaddr/addr_class.h"
#include "p2p/record/envelope.h"
#include "p2p/relay/messages.h"

namespace p2p::relay {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

// Write errors are ignored; callers close or reset the stream right after.
asio::awaitable<void> Answer(Stream& s, pb::Status status) {
  pb::HopMessage msg;
  msg.set_type(pb::HopMessage::STATUS);
  msg.set_status(status);
  (void)co_await WriteMessage(s, msg);
}

// The duration is truncated to whole seconds, e.g. 1500 ms is sent as 1; data passes through
// unchanged.
void SetLimit(pb::Limit* out, const ServiceLimits& l) {
  out->set_duration(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(l.circuit_duration).count()));
  out->set_data(l.circuit_data);
}

// The IP address a connection comes from, as text; empty when there is none.
std::string IpOf(const Multiaddr& addr) {
  // IPv4 is tried first; a peer without either IP protocol gets "", and all such peers share that
  // one per-IP bucket in Reserve.
  for (const int code : {kIP4, kIP6}) {
    if (auto v = addr.ValueForProtocol(code)) return *v;
  }
  return "";
}

// Copies one direction until its end, an error, or the data limit; the
// limit resets both streams.
asio::awaitable<void> Pipe(std::shared_ptr<Stream> from, std::shared_ptr<Stream> to, size_t buffer, uint64_t limit,
                           uint64_t* relayed) {
  // Each read takes at most buffer bytes. total counts bytes read, so the read that pushes it past
  // the limit is dropped unwritten, while relayed counts only bytes that were written. A limit of
  // 0 means no limit.
  Bytes buf(buffer);
  uint64_t total = 0;
  for (;;) {
    auto n = co_await from->ReadSome(buf);
    if (!n.ok()) {
      // A clean end is forwarded as a half-close so the other side can finish; any other error
      // resets the other side.
      if (n.error().Is(Eof())) {
        (void)co_await to->CloseWrite();
      } else {
        to->Reset();
      }
      co_return;
    }
    total += *n;
    if (limit > 0 && total > limit) break;
    if (co_await to->Write(ByteView(buf).first(*n))) break;
    *relayed += *n;
  }
  // Reached only on the data limit or a failed write, so both streams are cut.
  from->Reset();
  to->Reset();
}

}  // namespace

// The constructor is private, so the service is always shared-owned. The handler holds it weakly
// and the host's Keep keeps it alive.
std::shared_ptr<Service> Service::Start(const std::shared_ptr<Host>& host, ServiceLimits limits) {
  std::shared_ptr<Service> svc(new Service(host, limits));
  std::weak_ptr<Service> weak = svc;
  host->SetStreamHandler(std::string(kHopProtocol), [weak, ex = host->executor()](std::shared_ptr<Stream> s) {
    auto self = weak.lock();
    if (!self) return;
    base::Spawn(ex, [](std::shared_ptr<Service> svc_, std::shared_ptr<Stream> st) -> asio::awaitable<void> {
      co_await svc_->Serve(std::move(st));
    }(self, std::move(s)));
  }, /*allow_limited=*/true);  // so that requests over relayed connections get a refusal, not silence
  host->Keep(svc);
  return svc;
}

// closed_ makes Serve drop any stream that still arrives. Resetting the tracked streams ends their
// pipes.
void Service::Close() {
  closed_ = true;
  if (auto host = host_.lock()) host->RemoveStreamHandler(std::string(kHopProtocol));
  for (auto& weak : open_) {
    if (auto s = weak.lock()) s->Reset();
  }
  open_.clear();
  reservations_.clear();
}

size_t Service::NumReservations() const { return reservations_.size(); }

// There is no timer: Serve runs this on every request. If the host is gone, only expiry by time
// applies. Dead weak pointers are also pruned from open_ here.
void Service::Expire() {
  const auto now = std::chrono::system_clock::now();
  auto host = host_.lock();
  for (auto it = reservations_.begin(); it != reservations_.end();) {
    // A reservation lives while it has time left and its peer stays connected.
    const bool gone = it->second.expire <= now || (host && host->ConnsToPeer(it->first).empty());
    if (gone && host) host->Unprotect(it->first, "relay-reservation");
    it = gone ? reservations_.erase(it) : std::next(it);
  }
  open_.erase(std::remove_if(open_.begin(), open_.end(), [](const auto& w) { return w.expired(); }), open_.end());
}

asio::awaitable<void> Service::Serve(std::shared_ptr<Stream> s) {
  auto host = host_.lock();
  if (!host || closed_) co_return;
  // The whole request must arrive within 30 seconds.
  s->SetDeadline(Clock::now() + kHandshakeTimeout);
  pb::HopMessage msg;
  if (co_await ReadMessage(*s, &msg)) {
    co_await Answer(*s, pb::MALFORMED_MESSAGE);
    s->Reset();
    co_return;
  }
  // Nothing is relayed over a relayed connection.
  if (s->Conn().limited) {
    co_await Answer(*s, pb::PERMISSION_DENIED);
    s->Close();
    co_return;
  }
  // Running Expire before dispatch makes the limits in Reserve and the lookup in Connect see only
  // live reservations.
  Expire();
  switch (msg.type()) {
    case pb::HopMessage::RESERVE: co_await Reserve(*host, std::move(s)); break;
    case pb::HopMessage::CONNECT: co_await Connect(*host, std::move(s), msg.peer().id()); break;
    default:
      co_await Answer(*s, pb::UNEXPECTED_MESSAGE);
      s->Close();
  }
}

// A renewal is exempt from the total cap. same_ip excludes the peer's own entry, so with the
// default of 8, a ninth distinct peer from one IP is refused while the eight can keep renewing.
asio::awaitable<void> Service::Reserve(Host& host, std::shared_ptr<Stream> s) {
  const PeerId peer = s->RemotePeer();
  const std::string ip = IpOf(s->Conn().remote_addr);
  const bool renewal = reservations_.count(peer) > 0;
  const size_t same_ip = static_cast<size_t>(std::count_if(
      reservations_.begin(), reservations_.end(), [&](const auto& r) { return r.second.ip == ip && r.first != peer; }));
  if ((!renewal && reservations_.size() >= limits_.max_reservations) || same_ip >= limits_.max_reservations_per_ip ||
      limits_.max_reservations_per_peer == 0) {
    co_await Answer(*s, pb::RESERVATION_REFUSED);
    s->Close();
    co_return;
  }
  const auto expire = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(limits_.reservation_ttl);
  // The same Unix-seconds value goes into the voucher and into the reservation answer.
  const uint64_t expire_unix = static_cast<uint64_t>(std::chrono::system_clock::to_time_t(expire));

  pb::Voucher voucher;
  voucher.set_relay(std::string(base::AsChars(host.ID().bytes())));
  voucher.set_peer(std::string(base::AsChars(peer.bytes())));
  voucher.set_expiration(expire_unix);
  const std::string payload = voucher.SerializeAsString();
  // If signing with the host identity fails, the peer gets a refusal rather than an unsigned
  // voucher.
  auto envelope = SealEnvelope(host.Identity(), kVoucherDomain, kVoucherType, base::AsBytes(payload));
  if (!envelope.ok()) {
    co_await Answer(*s, pb::RESERVATION_REFUSED);
    s->Close();
    co_return;
  }
  pb::HopMessage answer;
  answer.set_type(pb::HopMessage::STATUS);
  answer.set_status(pb::OK);
  auto* r = answer.mutable_reservation();
  r->set_expire(expire_unix);
  r->set_voucher(std::string(base::AsChars(*envelope)));
  const Multiaddr self = *Multiaddr::Parse("/p2p/" + host.ID().ToString());
  // Only public, non-circuit addresses are offered, each with "/p2p/<relay id>" appended; on
  // loopback the list is empty.
  for (const Multiaddr& a : host.Addrs()) {
    if (IsPublic(a) && !a.HasProtocol(kP2PCircuit)) r->add_addrs(std::string(base::AsChars(a.Encapsulate(self).bytes())));
  }
  SetLimit(answer.mutable_limit(), limits_);
  // The reservation is recorded and protected only after the answer was written, so a failed write
  // stores nothing.
  if (co_await WriteMessage(*s, answer)) co_return;
  s->Close();
  reservations_[peer] = {expire, ip};
  host.Protect(peer, "relay-reservation");
}

asio::awaitable<void> Service::Connect(Host& host, std::shared_ptr<Stream> s, std::string target_id) {
  const PeerId source = s->RemotePeer();
  auto target = PeerId::FromBytes(base::AsBytes(target_id));
  if (!target.ok()) {
    co_await Answer(*s, pb::MALFORMED_MESSAGE);
    s->Close();
    co_return;
  }
  // Only the target needs a reservation; the source needs none.
  if (!reservations_.count(*target)) {
    co_await Answer(*s, pb::NO_RESERVATION);
    s->Close();
    co_return;
  }
  // A peer already at max_circuits_per_peer in either role, source or destination, is refused.
  if (circuits_[source] >= limits_.max_circuits_per_peer || circuits_[*target] >= limits_.max_circuits_per_peer) {
    co_await Answer(*s, pb::RESOURCE_LIMIT_EXCEEDED);
    s->Close();
    co_return;
  }
  // The counts rise before the stop handshake, so concurrent connects see them. Every path from
  // here reaches the decrements at the end.
  ++circuits_[source];
  ++circuits_[*target];
  const PeerId dest = *target;
  auto stop = co_await host.NewStream(base::Token().WithTimeout(kHandshakeTimeout), dest, std::string(kStopProtocol));
  pb::StopMessage stop_answer;
  bool ok = stop.ok();
  if (ok) {
    (*stop)->SetDeadline(Clock::now() + kHandshakeTimeout);
    pb::StopMessage request;
    request.set_type(pb::StopMessage::CONNECT);
    request.mutable_peer()->set_id(std::string(base::AsChars(source.bytes())));
    SetLimit(request.mutable_limit(), limits_);
    // The chain short-circuits, so a failed write skips the read, and any non-OK answer fails the
    // circuit.
    ok = !co_await WriteMessage(**stop, request) && !co_await ReadMessage(**stop, &stop_answer) &&
         stop_answer.type() == pb::StopMessage::STATUS && stop_answer.status() == pb::OK;
  }
  if (!ok) {
    if (stop.ok()) (*stop)->Reset();
    co_await Answer(*s, pb::CONNECTION_FAILED);
    s->Close();
  } else {
    pb::HopMessage answer;
    answer.set_type(pb::HopMessage::STATUS);
    answer.set_status(pb::OK);
    SetLimit(answer.mutable_limit(), limits_);
    if (!co_await WriteMessage(*s, answer)) {
      auto dst = *stop;
      open_.push_back(s);
      open_.push_back(dst);
      // Both directions, cut when the time runs out.
      const auto cut = Clock::now() + limits_.circuit_duration;
      s->SetDeadline(cut);
      dst->SetDeadline(cut);
      using namespace asio::experimental::awaitable_operators;
      // Waits until both directions have finished; both pipes add to relayed_, which thus counts
      // both directions.
      co_await (Pipe(s, dst, limits_.buffer, limits_.circuit_data, &relayed_) &&
                Pipe(dst, s, limits_.buffer, limits_.circuit_data, &relayed_));
      s->Reset();
      dst->Reset();
    }
  }
  // Entries that drop to zero are erased, so circuits_ holds only peers with open circuits.
  --circuits_[source];
  --circuits_[dest];
  if (circuits_[source] == 0) circuits_.erase(source);
  if (circuits_[dest] == 0) circuits_.erase(dest);
}

}  // namespace p2p::relay
