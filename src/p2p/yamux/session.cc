/*
 * Multiplexes many streams over one ByteStream. Start spawns three coroutines: ReadLoop decodes
 * frames and hands them to HandleData, HandleWindowUpdate and HandlePing, which fill stream
 * buffers and windows; SendLoop drains queued control frames, then data frames, into one WriteV
 * per batch; KeepAlive pings to measure the round trip. Each stream holds a shared_ptr to its
 * session, while the session keeps raw pointers in streams_ that Forget removes. Streams and
 * session reach into each other's fields as friends and wake each other through Notifiers. Fail is
 * the single shutdown path.
 */
#include "p2p/yamux/session.h"

#include <algorithm>
#include <cstring>

#include "base/async.h"

namespace p2p::yamux {
namespace {

using Clock = std::chrono::steady_clock;

// The check runs before a frame is added, so a batch can pass this limit by up to one frame body.
constexpr size_t kMaxBatch = 1 << 20;       // bytes handed to one conn write
// When the control queue reaches this size, SendControl fails the session.
constexpr size_t kMaxControlQueue = 16384;  // frames; a peer that makes more does not read

// One shared error object is returned by every operation on a reset stream.
const base::Error& StreamReset() {
  static const base::Error err = base::Error::New("stream reset");
  return err;
}

}  // namespace

// ---------------------------------------------------------------- stream --

YamuxStream::YamuxStream(std::shared_ptr<Session> session, uint32_t id)
    : session_(std::move(session)),
      id_(id),
      recv_window_(session_->config_.initial_window),
      max_window_(session_->config_.initial_window),
      epoch_(Clock::now()),
      send_window_(256 * 1024),  // every stream starts with the protocol's window
      readable_(session_->ex_),
      writable_(session_->ex_) {}

YamuxStream::~YamuxStream() {
  // Frames of a write that was abandoned midway no longer have a waiter.
  auto& queued = session_->data_;
  // Removes this stream's queued frames, whose bodies point into a buffer of a write that no
  // longer runs.
  queued.erase(std::remove_if(queued.begin(), queued.end(), [this](const auto& f) { return f->waiter == this; }),
               queued.end());
  // In-flight frames cannot be taken back from the running write; clearing waiter keeps SendLoop
  // from notifying a destroyed stream.
  for (auto& f : session_->in_flight_) {
    if (f->waiter == this) f->waiter = nullptr;
  }
  // After Forget, the other side may reopen the same id with a new stream object, so the entry is
  // touched only if it is still this one.
  if (auto it = session_->streams_.find(id_); it != session_->streams_.end() && it->second == this) {
    // Dropped without closing: the other side must not wait for more. A
    // stream closed with FIN just ends; a reset here could overtake data
    // the other side has not read yet.
    if (!reset_ && !local_closed_) session_->SendControl(Type::kWindowUpdate, kRst, id_, 0);
    session_->Forget(id_);
  }
}

const ConnInfo& YamuxStream::Conn() const { return session_->info_; }

// Buffered data is returned before any closed or reset state is reported, so data that arrived
// before a FIN is still read. The call returns as soon as it has copied something, without waiting
// to fill buf.
asio::awaitable<base::Result<size_t>> YamuxStream::ReadSome(std::span<uint8_t> buf) {
  for (;;) {
    if (!received_.empty()) {
      size_t n = 0;
      while (n < buf.size() && !received_.empty()) {
        Chunk& c = received_.front();
        const size_t take = std::min(buf.size() - n, c.size - c.offset);
        std::memcpy(buf.data() + n, c.data.get() + c.offset, take);
        c.offset += take;
        n += take;
        if (c.offset == c.size) received_.pop_front();
      }
      buffered_ -= n;
      // Consuming data frees buffer space, which may now be worth granting back to the sender.
      MaybeSendWindowUpdate();
      co_return n;
    }
    if (reset_) co_return StreamReset();
    if (remote_closed_) co_return Eof();
    if (read_closed_) co_return base::Error::New("read on a closed stream");
    if (session_->closed_) co_return session_->close_reason_;
    // After any wake-up the loop re-checks every condition from the top.
    switch (co_await readable_.Wait(deadline_)) {
      case base::Notifier::Wake::kNotified: break;
      case base::Notifier::Wake::kDeadline: co_return base::DeadlineExceeded();
      case base::Notifier::Wake::kCancelled: co_return base::Canceled();
    }
  }
}

// Grants the other side the space the reader has freed. Invariant: recv_window_ + buffered_ <=
// max_window_.
void YamuxStream::MaybeSendWindowUpdate() {
  if (remote_closed_ || reset_ || read_closed_ || session_->closed_) return;
  // Example: max 256 KiB, the peer sent all 256 KiB and the reader drained it, giving delta
  // 262144, which is at least half and is sent. If only 100 KiB was drained, delta is 102400 <
  // 131072, and nothing is sent yet.
  uint32_t delta = max_window_ - static_cast<uint32_t>(buffered_) - recv_window_;
  if (delta < max_window_ / 2) return;
  // When GrowWindow doubles max_window_ to 512 KiB, the recomputed delta (524288 in the example)
  // grants the new room in the same update.
  if (session_->GrowWindow(*this)) delta = max_window_ - static_cast<uint32_t>(buffered_) - recv_window_;
  recv_window_ += delta;
  session_->SendControl(Type::kWindowUpdate, 0, id_, delta);
}

// Splits the parts into frames no larger than the remaining part, the send window or max_frame,
// never spanning two parts. Example: a 600 KiB part with a 256 KiB window gives one 256 KiB frame,
// then waits for a window update.
asio::awaitable<base::Error> YamuxStream::WriteV(std::span<const ByteView> parts) {
  size_t part = 0;
  size_t offset = 0;
  // Steps past finished and zero-length parts, so no empty frame is sent and the outer loop ends
  // after the last byte.
  auto skip_empty = [&] {
    while (part < parts.size() && offset == parts[part].size()) ++part, offset = 0;
  };
  skip_empty();
  while (part < parts.size()) {
    if (reset_) co_return StreamReset();
    if (local_closed_) co_return base::Error::New("write on a closed stream");
    if (session_->closed_) co_return session_->close_reason_;
    if (send_window_ == 0) {
      switch (co_await writable_.Wait(deadline_)) {
        case base::Notifier::Wake::kNotified: continue;
        case base::Notifier::Wake::kDeadline: co_return base::DeadlineExceeded();
        case base::Notifier::Wake::kCancelled: co_return base::Canceled();
      }
    }
    // As many frames as the window allows, written in one go.
    std::vector<std::shared_ptr<Session::Outgoing>> frames;
    while (part < parts.size() && send_window_ > 0) {
      const size_t n = std::min<size_t>({parts[part].size() - offset, send_window_, session_->config_.max_frame});
      auto f = std::make_shared<Session::Outgoing>();
      f->header = EncodeHeader({Type::kData, 0, id_, static_cast<uint32_t>(n)});
      f->body = parts[part].subspan(offset, n);
      frames.push_back(std::move(f));
      send_window_ -= static_cast<uint32_t>(n);
      offset += n;
      skip_empty();
    }
    // The frames point into the caller's parts, so SendData must finish with them before the next
    // round or the return.
    if (base::Error err = co_await session_->SendData(*this, frames)) co_return err;
  }
  co_return base::Error();
}

// Sends FIN once; later calls do nothing. Once both FINs have passed, no frame is expected, so the
// stream is forgotten.
asio::awaitable<base::Error> YamuxStream::CloseWrite() {
  if (reset_) co_return StreamReset();
  if (!local_closed_) {
    local_closed_ = true;
    if (!session_->closed_) session_->SendControl(Type::kWindowUpdate, kFin, id_, 0);
    if (remote_closed_) session_->Forget(id_);
  }
  co_return base::Error();
}

// Also drops unread data and marks further data unwanted; HandleData resets the stream if more
// arrives.
void YamuxStream::Close() {
  read_closed_ = true;
  received_.clear();
  buffered_ = 0;
  if (!reset_ && !local_closed_) {
    local_closed_ = true;
    if (!session_->closed_) session_->SendControl(Type::kWindowUpdate, kFin, id_, 0);
  }
  // The entry is kept until the remote FIN or a reset, so later data for this id is still
  // recognised.
  if (remote_closed_ || reset_) session_->Forget(id_);
  // Wakes blocked readers and writers so they see the new flags.
  readable_.Notify();
  writable_.Notify();
}

void YamuxStream::Reset() {
  if (reset_) return;
  reset_ = true;
  received_.clear();
  buffered_ = 0;
  // No RST is sent when the session is closed or both FINs have already passed.
  if (!session_->closed_ && !(local_closed_ && remote_closed_)) {
    session_->SendControl(Type::kWindowUpdate, kRst, id_, 0);
  }
  session_->Forget(id_);
  readable_.Notify();
  writable_.Notify();
}

// --------------------------------------------------------------- session --

Session::Session(asio::any_io_executor ex, std::unique_ptr<ByteStream> conn, bool client, ConnInfo info,
                 Config config)
    : ex_(ex),
      conn_(std::move(conn)),
      client_(client),
      info_(std::move(info)),
      config_(config),
      next_id_(client ? 1 : 2),
      send_ready_(ex),
      pong_(ex),
      closing_(ex) {}

// The constructor is private so every session lives in a shared_ptr, which shared_from_this needs.
std::shared_ptr<Session> Session::New(asio::any_io_executor ex, std::unique_ptr<ByteStream> conn, bool client,
                                      ConnInfo info, Config config) {
  return std::shared_ptr<Session>(new Session(std::move(ex), std::move(conn), client, std::move(info), config));
}

Session::~Session() {
  // After Fail the connection is already closed.
  if (!closed_) conn_->Close();
}

void Session::Start(StreamHandler on_stream, CloseHandler on_close) {
  on_stream_ = std::move(on_stream);
  on_close_ = std::move(on_close);
  // Each coroutine holds its own shared_ptr copy, so the session outlives all three loops.
  auto self = shared_from_this();
  // The shared_ptr is passed as a parameter, not captured, because parameters are copied into the
  // coroutine frame while captures die with the temporary lambda.
  base::Spawn(ex_, [](std::shared_ptr<Session> s) -> asio::awaitable<void> { co_await s->ReadLoop(); }(self));
  base::Spawn(ex_, [](std::shared_ptr<Session> s) -> asio::awaitable<void> { co_await s->SendLoop(); }(self));
  base::Spawn(ex_, [](std::shared_ptr<Session> s) -> asio::awaitable<void> { co_await s->KeepAlive(); }(self));
}

base::Result<std::shared_ptr<YamuxStream>> Session::OpenStream() {
  if (closed_) return close_reason_;
  if (remote_goaway_) return base::Error::New("yamux: the other side is going away");
  if (outbound_ >= config_.max_outbound_streams) return base::Error::New("yamux: too many streams");
  // This keeps next_id_ += 2 from wrapping around.
  if (next_id_ > UINT32_MAX - 2) return base::Error::New("yamux: stream ids exhausted");
  const uint32_t id = next_id_;
  // Stepping by two keeps parity: a client uses 1, 3, 5 and a server uses 2, 4, 6.
  next_id_ += 2;
  auto s = std::make_shared<YamuxStream>(shared_from_this(), id);
  streams_[id] = s.get();
  ++outbound_;
  // A window update with SYN and delta 0 opens the stream without sending data.
  SendControl(Type::kWindowUpdate, kSyn, id, 0);
  return s;
}

asio::awaitable<base::Result<base::Duration>> Session::Ping(std::optional<base::TimePoint> deadline) {
  const uint32_t id = next_ping_++;
  const auto sent = Clock::now();
  // HandlePing erases this entry when the ACK arrives; that erasure is how the loop sees the
  // reply. pong_ wakes every pinger, and each checks only its own id.
  pings_[id] = sent;
  SendControl(Type::kPing, kSyn, 0, id);
  for (;;) {
    if (!pings_.count(id)) co_return std::chrono::duration_cast<base::Duration>(Clock::now() - sent);
    if (closed_) co_return close_reason_;
    const auto wake = co_await pong_.Wait(deadline);
    if (wake == base::Notifier::Wake::kNotified) continue;
    // On deadline or cancel the entry is removed, so a late ACK is ignored.
    pings_.erase(id);
    co_return wake == base::Notifier::Wake::kDeadline ? base::DeadlineExceeded() : base::Canceled();
  }
}

void Session::Close() { Fail(base::Error::New("yamux: session closed")); }

void Session::Fail(const base::Error& err) {
  // closed_ makes repeated calls do nothing.
  if (closed_) return;
  closed_ = true;
  close_reason_ = err;
  conn_->Close();
  // Woken streams see closed_ and return close_reason_; their later Forget calls find an empty
  // map.
  for (auto& [id, s] : streams_) {
    s->readable_.Notify();
    s->writable_.Notify();
  }
  streams_.clear();
  // Queued frames complete with the error, so writers blocked in SendData return.
  for (auto& f : data_) {
    f->state = Outgoing::State::kDone;
    f->err = err;
    if (f->waiter) f->waiter->writable_.Notify();
  }
  data_.clear();
  control_.clear();
  send_ready_.Notify();
  pong_.Notify();
  closing_.Notify();
  // The handler is moved out so it runs once, and it is posted so it does not run inside the
  // caller, such as ReadLoop.
  if (on_close_) {
    auto handler = std::move(on_close_);
    on_close_ = nullptr;
    asio::post(ex_, [handler = std::move(handler), err] { handler(err); });
  }
}

void Session::Forget(uint32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  YamuxStream* s = it->second;
  // Returns the stream's growth above the initial window to the session budget.
  granted_windows_ -= s->max_window_ - config_.initial_window;
  // Our streams have odd ids when we are the client and even ids otherwise.
  const bool ours = (id % 2 == 1) == client_;
  --(ours ? outbound_ : inbound_);
  streams_.erase(it);
}

bool Session::GrowWindow(YamuxStream& s) {
  const auto now = Clock::now();
  // It counts as fast when the previous grant to this stream was under four round trips ago.
  // Before the first ping, rtt_ is zero, so no window grows.
  const bool fast = rtt_.count() > 0 && now - s.epoch_ < 4 * rtt_;
  s.epoch_ = now;
  if (!fast || s.max_window_ >= config_.max_window) return false;
  // The window doubles but stops at the cap: 256 KiB to 512 KiB and onward, with the last step
  // ending exactly at max_window.
  const uint32_t grow = std::min(s.max_window_, config_.max_window - s.max_window_);
  // Growth is refused once the sum granted across all streams would pass the budget.
  if (granted_windows_ + grow > config_.session_window_budget) return false;
  s.max_window_ += grow;
  granted_windows_ += grow;
  return true;
}

void Session::SendControl(Type type, uint16_t flags, uint32_t id, uint32_t length) {
  if (closed_) return;
  if (control_.size() >= kMaxControlQueue) {
    Fail(base::Error::New("yamux: the other side does not read"));
    return;
  }
  // SendLoop writes every queued control frame ahead of the data in the same batch.
  control_.push_back(EncodeHeader({type, flags, id, length}));
  send_ready_.Notify();
}

asio::awaitable<base::Error> Session::SendData(YamuxStream& s, std::span<const std::shared_ptr<Outgoing>> frames) {
  if (closed_) co_return close_reason_;
  for (const auto& f : frames) {
    // The waiter lets SendLoop wake this stream when the frames are done.
    f->waiter = &s;
    data_.push_back(f);
  }
  send_ready_.Notify();
  base::Error gave_up;
  for (;;) {
    bool pending = false;
    for (const auto& f : frames) {
      if (f->state != Outgoing::State::kDone) pending = true;
    }
    if (!pending) break;
    // After giving up, the wait has no deadline, because frames already in flight point into the
    // caller's buffer and must finish first.
    const auto wake = co_await s.writable_.Wait(gave_up ? std::nullopt : s.deadline_);
    if (wake == base::Notifier::Wake::kNotified || gave_up) continue;
    // Take back what has not gone out; what is being written must finish,
    // since it points into the caller's buffer.
    gave_up = wake == base::Notifier::Wake::kDeadline ? base::DeadlineExceeded() : base::Canceled();
    for (const auto& f : frames) {
      if (f->state != Outgoing::State::kQueued) continue;
      // Only frames still queued can be taken back; marking them done ends the pending check.
      data_.erase(std::remove(data_.begin(), data_.end(), f), data_.end());
      f->state = Outgoing::State::kDone;
    }
  }
  if (gave_up) {
    // The other side saw only part of this write; the stream cannot go on.
    s.Reset();
    co_return gave_up;
  }
  for (const auto& f : frames) {
    if (f->err) co_return f->err;
  }
  co_return base::Error();
}

// Runs until the session closes, sleeping while both queues are empty.
asio::awaitable<void> Session::SendLoop() {
  std::vector<std::array<uint8_t, kHeaderSize>> control;
  // batch aliases in_flight_, so a destroyed stream can clear its waiter on frames being written.
  std::vector<std::shared_ptr<Outgoing>>& batch = in_flight_;
  std::vector<ByteView> parts;
  while (!closed_) {
    if (control_.empty() && data_.empty()) {
      co_await send_ready_.Wait();
      continue;
    }
    // Control frames are copied out first because new ones may be queued while the write is
    // suspended.
    control.assign(control_.begin(), control_.end());
    control_.clear();
    batch.clear();
    size_t bytes = 0;
    while (!data_.empty() && bytes < kMaxBatch) {
      batch.push_back(data_.front());
      data_.pop_front();
      // kInFlight stops SendData from taking back a frame the write now uses.
      batch.back()->state = Outgoing::State::kInFlight;
      bytes += batch.back()->body.size();
    }
    parts.clear();
    for (const auto& c : control) parts.emplace_back(c);
    for (const auto& f : batch) {
      parts.emplace_back(f->header);
      if (!f->body.empty()) parts.push_back(f->body);
    }
    const base::Error err = co_await conn_->WriteV(parts);
    // Every frame in the batch shares the result of the single write.
    for (const auto& f : batch) {
      f->state = Outgoing::State::kDone;
      f->err = err;
      if (f->waiter) f->waiter->writable_.Notify();
    }
    batch.clear();
    if (err) {
      Fail(err);
      co_return;
    }
  }
}

asio::awaitable<void> Session::KeepAlive() {
  while (!closed_) {
    // The ping is bounded by ping_timeout; its round trip feeds rtt_, which GrowWindow uses.
    auto rtt = co_await Ping(Clock::now() + config_.ping_timeout);
    if (closed_) co_return;
    if (!rtt.ok()) {
      Fail(base::Error::New("yamux: keep-alive ping unanswered"));
      co_return;
    }
    rtt_ = *rtt;
    // Fail wakes closing_, so shutdown does not wait out the interval.
    co_await closing_.Wait(Clock::now() + config_.ping_interval);
  }
}

base::Result<YamuxStream*> Session::StreamFor(const Header& h) {
  auto it = streams_.find(h.stream_id);
  // A frame without SYN for an unknown id yields nullptr, and the frame is dropped without error.
  if (!(h.flags & kSyn)) return it == streams_.end() ? nullptr : it->second;
  if (it != streams_.end()) return base::Error::New("yamux: stream " + std::to_string(h.stream_id) + " opened twice");
  // The peer's streams have the opposite parity to ours; a SYN with our parity is a protocol
  // error.
  const bool theirs = (h.stream_id % 2 == 1) != client_;
  if (!theirs) return base::Error::New("yamux: stream id " + std::to_string(h.stream_id) + " has our parity");
  // Beyond the inbound limit, or with no handler, the stream is refused with an RST and the
  // session continues.
  if (inbound_ >= config_.max_inbound_streams || !on_stream_) {
    SendControl(Type::kWindowUpdate, kRst, h.stream_id, 0);
    return nullptr;
  }
  auto s = std::make_shared<YamuxStream>(shared_from_this(), h.stream_id);
  streams_[h.stream_id] = s.get();
  ++inbound_;
  SendControl(Type::kWindowUpdate, kAck, h.stream_id, 0);
  on_stream_(s);
  // If the handler kept no reference, s is destroyed on return, and its destructor sends the RST
  // and forgets the id.
  return s.use_count() > 1 ? s.get() : nullptr;  // a handler that dropped it has reset it
}

void Session::ApplyCloseFlags(const Header& h, YamuxStream* s) {
  if (!s) return;
  // An RST drops buffered data and wakes both directions; a FIN affects only the read side.
  if (h.flags & kRst) {
    s->reset_ = true;
    s->received_.clear();
    s->buffered_ = 0;
    Forget(s->id_);
    s->readable_.Notify();
    s->writable_.Notify();
    return;
  }
  if (h.flags & kFin) {
    s->remote_closed_ = true;
    if (s->local_closed_) Forget(s->id_);
    s->readable_.Notify();
  }
}

asio::awaitable<base::Error> Session::HandleData(const Header& h) {
  auto found = StreamFor(h);
  if (!found.ok()) co_return found.error();
  YamuxStream* s = *found;
  // The body is read off the connection even for unknown or unwanted streams, so the next header
  // is read at the right offset.
  if (h.length > 0) {
    const bool wanted = s && !s->reset_ && !s->read_closed_ && !s->remote_closed_;
    // Only wanted data is held to the stream window; other data is bounded only by the limit
    // DecodeHeader applied.
    if (wanted && h.length > s->recv_window_) {
      co_return base::Error::New("yamux: stream " + std::to_string(h.stream_id) + " exceeded its window");
    }
    std::unique_ptr<uint8_t[]> body(new uint8_t[h.length]);  // not zeroed: it is filled at once
    if (base::Error err = co_await ReadFull(*conn_, {body.get(), h.length})) co_return err;
    // The stream may have gone while we read.
    auto it = streams_.find(h.stream_id);
    s = it == streams_.end() ? nullptr : it->second;
    if (s && wanted && !s->read_closed_ && !s->reset_) {
      s->recv_window_ -= h.length;
      s->buffered_ += h.length;
      s->received_.push_back({std::move(body), h.length, 0});
      s->readable_.Notify();
    } else if (s && s->read_closed_ && !s->reset_) {
      s->Reset();  // data nobody will read: stop the sender
      s = nullptr;
    }
  }
  ApplyCloseFlags(h, s);
  co_return base::Error();
}

void Session::HandleWindowUpdate(const Header& h) {
  auto found = StreamFor(h);
  // A duplicate SYN or wrong parity fails the whole session.
  if (!found.ok()) {
    Fail(found.error());
    return;
  }
  YamuxStream* s = *found;
  if (s && h.length > 0) {
    // The sum is taken in 64 bits: 4294967000 + 1000 would wrap in 32 bits and pass unnoticed.
    if (static_cast<uint64_t>(s->send_window_) + h.length > UINT32_MAX) {
      Fail(base::Error::New("yamux: window overflow"));
      return;
    }
    s->send_window_ += h.length;
    s->writable_.Notify();
  }
  ApplyCloseFlags(h, s);
}

void Session::HandlePing(const Header& h) {
  // A SYN ping is echoed with ACK and the same value; an ACK whose value is not pending is
  // ignored.
  if (h.flags & kSyn) {
    SendControl(Type::kPing, kAck, 0, h.length);
  } else if ((h.flags & kAck) && pings_.erase(h.length)) {
    pong_.Notify();
  }
}

asio::awaitable<void> Session::ReadLoop() {
  std::array<uint8_t, kHeaderSize> raw;
  while (!closed_) {
    if (base::Error err = co_await ReadFull(*conn_, raw)) {
      Fail(err.Is(Eof()) ? base::Error::New("yamux: connection closed by the other side") : err);
      co_return;
    }
    // max_window bounds data frames, since no stream window is ever granted beyond it.
    auto h = DecodeHeader(raw, config_.max_window);
    if (!h.ok()) {
      Fail(h.error());
      co_return;
    }
    switch (h->type) {
      case Type::kData:
        if (base::Error err = co_await HandleData(*h)) {
          Fail(err);
          co_return;
        }
        break;
      case Type::kWindowUpdate: HandleWindowUpdate(*h); break;
      case Type::kPing: HandlePing(*h); break;
      case Type::kGoAway:
        // A go-away blocks new outbound streams while existing ones carry on; only a nonzero code
        // ends the session.
        remote_goaway_ = true;
        if (h->length != kNormal) {
          Fail(base::Error::New("yamux: the other side went away with code " + std::to_string(h->length)));
          co_return;
        }
        break;
    }
  }
}

}  // namespace p2p::yamux
