/*
 * Implements the client side of Circuit Relay v2. Attach registers a stop-protocol handler and a
 * circuit dialer on the host, and both hold the client only weakly. Reserve and Dial each open a
 * hop stream to the relay, send one request and read one STATUS answer; Dial then hands the hop
 * stream itself to the host as the raw relayed connection. Incoming stop streams are accepted only
 * from relays recorded in reservations_, which Reserve fills, and are upgraded as inbound
 * connections.
 */
#include "p2p/relay/client.h"

#include "base/async.h"
#include "p2p/record/envelope.h"
#include "p2p/relay/messages.h"

namespace p2p::relay {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds both the stop handshake and the upgrade that follows on an incoming relayed connection.
constexpr auto kStopTimeout = std::chrono::seconds(30);
constexpr uint32_t kOneDay = 24 * 3600;

// Adapts a relayed stream to the ByteStream interface that the connection upgrade expects; reads,
// writes and half-close pass straight through.
class StreamConn final : public ByteStream {
 public:
  explicit StreamConn(std::shared_ptr<Stream> s) : s_(std::move(s)) {}
  asio::awaitable<base::Result<size_t>> ReadSome(std::span<uint8_t> buf) override { return s_->ReadSome(buf); }
  asio::awaitable<base::Error> WriteV(std::span<const ByteView> parts) override { return s_->WriteV(parts); }
  asio::awaitable<base::Error> CloseWrite() override { return s_->CloseWrite(); }
  // Closing the connection resets the stream rather than closing it gracefully.
  void Close() override { s_->Reset(); }

 private:
  std::shared_ptr<Stream> s_;
};

// A relay states its time limit in seconds; some write milliseconds. No
// relayed connection is meant to last a day, so larger values are read as
// milliseconds.
RelayLimit LimitOf(const pb::Limit& l) {
  RelayLimit out;
  const uint64_t d = l.duration();
  // For example, 120 reads as 120 seconds, while 120000 exceeds 86400 and reads as 120000
  // milliseconds, which is also two minutes.
  out.duration = d > kOneDay ? std::chrono::milliseconds(d) : std::chrono::seconds(d);
  out.data = l.data();
  return out;
}

// Locks the weak reference on each call, so a dial through a destroyed client fails with an error
// instead of using it.
asio::awaitable<base::Error> DialVia(std::weak_ptr<Client> weak, base::Token token, Multiaddr relay, PeerId target) {
  auto client = weak.lock();
  if (!client) co_return base::Error::New("relay client is gone");
  co_return co_await client->Dial(std::move(token), std::move(relay), std::move(target));
}

void Deadline(Stream& s, const base::Token& token) {
  if (const auto d = token.Deadline()) s.SetDeadline(*d);
}

}  // namespace

std::unique_ptr<ByteStream> AsConnection(std::shared_ptr<Stream> stream) {
  return std::make_unique<StreamConn>(std::move(stream));
}

// The constructor is private, so every client is shared-owned from the start. The registered
// handlers capture only a weak pointer, and the host's Keep holds the client alive.
std::shared_ptr<Client> Client::Attach(const std::shared_ptr<Host>& host) {
  std::shared_ptr<Client> client(new Client(host));
  std::weak_ptr<Client> weak = client;
  host->SetStreamHandler(std::string(kStopProtocol), [weak](std::shared_ptr<Stream> s) {
    if (auto c = weak.lock()) c->ServeStop(std::move(s));
  });
  host->SetCircuitDialer([weak](base::Token token, Multiaddr relay, PeerId target) {
    return DialVia(weak, std::move(token), std::move(relay), std::move(target));
  });
  host->Keep(client);
  return client;
}

// An expired entry stays in the map until a new Reserve on that relay overwrites it; it just stops
// counting here.
bool Client::HasReservation(const PeerId& relay) const {
  auto it = reservations_.find(relay);
  return it != reservations_.end() && it->second.expire > std::chrono::system_clock::now();
}

asio::awaitable<base::Result<Reservation>> Client::Reserve(base::Token token, AddrInfo relay) {
  auto host = host_.lock();
  if (!host) co_return base::Error::New("host is closed");
  if (base::Error err = co_await host->Connect(token, relay)) co_return err;
  auto stream = co_await host->NewStream(token, relay.id, std::string(kHopProtocol));
  if (!stream.ok()) co_return stream.error();
  auto s = *stream;
  Deadline(*s, token);
  pb::HopMessage request;
  request.set_type(pb::HopMessage::RESERVE);
  if (base::Error err = co_await WriteMessage(*s, request)) co_return err;
  pb::HopMessage answer;
  if (base::Error err = co_await ReadMessage(*s, &answer)) co_return base::Error::Wrap("read reservation", err);
  s->Close();
  if (answer.type() != pb::HopMessage::STATUS) co_return base::Error::New("unexpected relay message");
  if (answer.status() != pb::OK) co_return base::Error::New("reservation refused: " + StatusName(answer.status()));
  Reservation r;
  r.expire = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(
      std::min<uint64_t>(answer.reservation().expire(), uint64_t{1} << 40)));
  // Addresses that fail to parse are skipped; they do not fail the reservation.
  for (const auto& raw : answer.reservation().addrs()) {
    if (auto a = Multiaddr::FromBytes(base::AsBytes(raw)); a.ok()) r.addrs.push_back(*a);
  }
  r.voucher = base::ToBytes(answer.reservation().voucher());
  if (answer.has_limit()) r.limit = LimitOf(answer.limit());
  // Nothing is stored unless the expiry lies in the future, and only then is the relay connection
  // protected under the reservation tag.
  if (r.expire <= std::chrono::system_clock::now()) co_return base::Error::New("reservation already expired");
  reservations_[relay.id] = r;
  host->Protect(relay.id, "relay-reservation");
  co_return r;
}

asio::awaitable<base::Error> Client::Dial(base::Token token, Multiaddr relay_addr, PeerId target) {
  auto host = host_.lock();
  if (!host) co_return base::Error::New("host is closed");
  // An address that is only "/p2p/<id>" leaves base_addr empty, so the connect gets no address
  // from here.
  auto [base_addr, relay_id] = SplitPeer(relay_addr);
  if (!relay_id) co_return base::Error::New("relay address without a peer id: " + relay_addr.ToString());
  if (*relay_id == target) co_return base::Error::New("cannot dial a relay through itself");
  AddrInfo relay{*relay_id, {}};
  if (!base_addr.empty()) relay.addrs.push_back(base_addr);
  if (base::Error err = co_await host->Connect(token, relay)) co_return base::Error::Wrap("connect to relay", err);
  auto stream = co_await host->NewStream(token, *relay_id, std::string(kHopProtocol));
  if (!stream.ok()) co_return stream.error();
  auto s = *stream;
  Deadline(*s, token);
  pb::HopMessage request;
  request.set_type(pb::HopMessage::CONNECT);
  request.mutable_peer()->set_id(std::string(base::AsChars(target.bytes())));
  if (base::Error err = co_await WriteMessage(*s, request)) co_return err;
  pb::HopMessage answer;
  if (base::Error err = co_await ReadMessage(*s, &answer)) co_return base::Error::Wrap("read relay answer", err);
  if (answer.type() != pb::HopMessage::STATUS) co_return base::Error::New("unexpected relay message");
  if (answer.status() != pb::OK) co_return base::Error::New("relay: " + StatusName(answer.status()));
  // After OK the stream carries the whole relayed connection, so the token's deadline is cleared
  // to keep it from cutting that connection; the relay bounds its lifetime.
  s->SetDeadline(std::nullopt);
  ConnInfo info;
  info.local_addr = s->Conn().local_addr;
  // The remote address is the relay address with /p2p-circuit appended, e.g. "<relay
  // addr>/p2p/<relay id>/p2p-circuit".
  info.remote_addr = relay_addr.Encapsulate(*Multiaddr::Parse("/p2p-circuit"));
  info.outbound = true;
  info.limited = true;
  if (answer.has_limit()) info.limit = LimitOf(answer.limit());
  auto conn = co_await host->UpgradeAndAdd(token, AsConnection(s), std::move(info), true, target);
  co_return conn.ok() ? base::Error() : conn.error();
}

// The stream handler is synchronous, so the handshake runs in a spawned coroutine holding
// shared_from_this, which keeps the client alive until it ends.
void Client::ServeStop(std::shared_ptr<Stream> stream) {
  auto host = host_.lock();
  if (!host) return;
  base::Spawn(host->executor(), [](std::shared_ptr<Client> c, std::shared_ptr<Stream> s) -> asio::awaitable<void> {
    co_await c->AcceptRelayed(std::move(s));
  }(shared_from_this(), std::move(stream)));
}

asio::awaitable<void> Client::AcceptRelayed(std::shared_ptr<Stream> stream) {
  auto host = host_.lock();
  if (!host) co_return;
  const PeerId relay = stream->RemotePeer();
  stream->SetDeadline(Clock::now() + kStopTimeout);
  pb::StopMessage request;
  pb::StopMessage answer;
  answer.set_type(pb::StopMessage::STATUS);
  // A failed read and a message other than CONNECT are both answered as MALFORMED_MESSAGE.
  if (co_await ReadMessage(*stream, &request) || request.type() != pb::StopMessage::CONNECT) {
    answer.set_status(pb::MALFORMED_MESSAGE);
    (void)co_await WriteMessage(*stream, answer);
    stream->Reset();
    co_return;
  }
  auto source = PeerId::FromBytes(base::AsBytes(request.peer().id()));
  // Only relays we hold a reservation on may bring us connections.
  if (!HasReservation(relay) || !source.ok()) {
    // An unparsable source id wins: it is MALFORMED_MESSAGE even without a reservation, and only a
    // valid source from an unreserved relay gets PERMISSION_DENIED.
    answer.set_status(source.ok() ? pb::PERMISSION_DENIED : pb::MALFORMED_MESSAGE);
    (void)co_await WriteMessage(*stream, answer);
    stream->Reset();
    co_return;
  }
  answer.set_status(pb::OK);
  // The connection is built only once the relay has received the OK.
  if (co_await WriteMessage(*stream, answer)) co_return;
  stream->SetDeadline(std::nullopt);
  ConnInfo info;
  info.local_addr = stream->Conn().local_addr;
  // The remote address is the relay connection's own address plus "/p2p/<relay id>/p2p-circuit".
  info.remote_addr = stream->Conn().remote_addr.Encapsulate(*Multiaddr::Parse("/p2p/" + relay.ToString() + "/p2p-circuit"));
  info.outbound = false;
  info.limited = true;
  // Without a limit in the request, the RelayLimit defaults stay. The upgrade below runs under its
  // own 30-second token, since no caller token exists here, and its result is discarded.
  if (request.has_limit()) info.limit = LimitOf(request.limit());
  (void)co_await host->UpgradeAndAdd(base::Token().WithTimeout(kStopTimeout), AsConnection(stream), std::move(info),
                                     false, *source);
}

}  // namespace p2p::relay
