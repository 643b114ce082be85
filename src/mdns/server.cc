/*
 * Publishes one service. Register checks that the records encode, opens the sockets, hands them a
 * receive callback and starts the announcement. Each received query goes through Zone::Answer.
 * Legacy resolvers get a direct unicast reply, unique answers go out at once by multicast, and
 * answers that hold the shared PTR are sent after a random delay. Announce and Delayed each hold a
 * shared_ptr to the server while they sleep; Shutdown cancels token_ so those sleeps end, then
 * sends goodbyes and closes the sockets.
 */
#include "mdns/server.h"

#include <algorithm>

#include "base/async.h"

namespace mdns {

namespace {

constexpr size_t kMaxPendingReplies = 32;
constexpr uint32_t kLegacyTTL = 10;  // RFC 6762 section 6.7

}  // namespace

base::Result<std::shared_ptr<Server>> Server::Register(asio::any_io_executor ex, ServiceInfo info,
                                                       std::vector<p2p::NetInterface> ifaces, WarnFn warn) {
  auto zone = Zone::Of(std::move(info));
  if (!zone.ok()) return zone.error();
  auto sockets = Sockets::Open(ex, std::move(ifaces), warn);
  if (!sockets.ok()) return sockets.error();
  std::shared_ptr<Server> s(new Server(ex, std::move(*zone)));
  s->sockets_ = std::move(*sockets);
  // The callback holds only a weak pointer because sockets_ keeps the callback; a strong pointer
  // would keep the server alive through its own member.
  std::weak_ptr<Server> weak = s;
  s->sockets_->Start([weak](const Datagram& d) {
    if (auto self = weak.lock()) self->HandleDatagram(d);
  });
  base::Spawn(ex, Announce(s));
  return s;
}

Server::~Server() { Shutdown(); }

void Server::Shutdown() {
  if (shut_) return;
  shut_ = true;
  token_.Cancel();
  if (!sockets_) return;
  Message bye;
  bye.response = true;
  // TTL 0 on every record tells caches to drop them.
  bye.answers = zone_.All(0);
  if (auto wire = Encode(bye); wire.ok()) sockets_->SendMulticast(*wire, 0);
  sockets_->Close();
}

asio::awaitable<void> Server::Announce(std::shared_ptr<Server> self) {
  Message msg;
  msg.response = true;
  msg.answers = self->zone_.All(self->zone_.info().ttl);
  auto wire = Encode(msg);
  if (!wire.ok()) co_return;
  for (int i = 0; i < 2; i++) {
    // The second send waits one second; a failed Sleep, as after Shutdown cancels token_, ends the
    // announcement.
    if (i > 0 && co_await base::Sleep(self->token_, std::chrono::seconds(1))) co_return;
    if (self->shut_) co_return;
    self->sockets_->SendMulticast(*wire, 0);
  }
}

void Server::HandleDatagram(const Datagram& d) {
  if (shut_) return;
  auto query = Decode(d.data);
  if (!query.ok() || query->response) return;
  Reply reply = zone_.Answer(*query);
  if (reply.empty()) return;
  // For a source port other than kPort, every TTL is capped at kLegacyTTL (e.g. 3200 becomes 10)
  // and cache_flush is cleared. The query's id and questions are echoed back.
  if (d.from.port() != kPort) {
    // A legacy resolver: a plain unicast DNS answer to its own port.
    Message msg;
    msg.id = query->id;
    msg.response = true;
    msg.questions = query->questions;
    for (auto* list : {&reply.answers, &reply.extra}) {
      for (Record& r : *list) {
        r.ttl = std::min(r.ttl, kLegacyTTL);
        r.cache_flush = false;
      }
    }
    msg.answers = std::move(reply.answers);
    msg.extra = std::move(reply.extra);
    if (auto wire = Encode(msg); wire.ok() && sockets_) sockets_->SendTo(*wire, d.from, d.ifindex);
    return;
  }
  if (!reply.shared) {
    SendReply(reply, d.ifindex);
    return;
  }
  // At most 32 delayed replies wait at once; beyond that a shared reply is dropped, not queued.
  if (pending_ >= kMaxPendingReplies) return;
  pending_++;
  base::Spawn(ex_, Delayed(shared_from_this(), std::move(reply), d.ifindex));
}

asio::awaitable<void> Server::Delayed(std::shared_ptr<Server> self, Reply reply, unsigned ifindex) {
  std::uniform_int_distribution<int> ms(20, 120);
  const base::Error err = co_await base::Sleep(self->token_, std::chrono::milliseconds(ms(self->rng_)));
  // Decremented whether the sleep completed or was cancelled, so the slot frees up either way.
  self->pending_--;
  if (!err) self->SendReply(reply, ifindex);
}

void Server::SendReply(const Reply& reply, unsigned ifindex) {
  // Checked here as well because SendReply can run after a delay.
  if (shut_ || !sockets_) return;
  Message msg;
  msg.response = true;
  msg.answers = reply.answers;
  msg.extra = reply.extra;
  if (auto wire = Encode(msg); wire.ok()) sockets_->SendMulticast(*wire, ifindex);
}

}  // namespace mdns
