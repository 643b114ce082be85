// yamux ("/yamux/1.0.0"): many streams over one secured connection, each
// with its own flow-control window. The receive window starts at 256 KiB and
// doubles, up to 16 MiB, while the reader drains it faster than every four
// round trips, so one stream is not held to 256 KiB per round trip.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "base/async_sync.h"
#include "base/duration.h"
#include "p2p/core/stream.h"
#include "p2p/yamux/frame.h"

namespace p2p::yamux {

inline constexpr std::string_view kProtocolId = "/yamux/1.0.0";

struct Config {
  uint32_t initial_window = 256 * 1024;
  uint32_t max_window = 16 * 1024 * 1024;
  // The sum of all streams' receive windows may grow to this much.
  uint64_t session_window_budget = 64 * 1024 * 1024;
  // Largest data frame we send.
  uint32_t max_frame = 256 * 1024;
  // Streams the other side may have open at once; more are reset.
  size_t max_inbound_streams = 512;
  size_t max_outbound_streams = 1024;
  // Keep-alive: a ping this often, and the session ends when one goes
  // unanswered this long.
  base::Duration ping_interval = std::chrono::seconds(30);
  base::Duration ping_timeout = std::chrono::seconds(30);
};

class Session;

class YamuxStream final : public Stream {
 public:
  YamuxStream(std::shared_ptr<Session> session, uint32_t id);
  ~YamuxStream() override;

  asio::awaitable<base::Result<size_t>> ReadSome(std::span<uint8_t> buf) override;
  asio::awaitable<base::Error> WriteV(std::span<const ByteView> parts) override;
  asio::awaitable<base::Error> CloseWrite() override;
  void Close() override;
  void Reset() override;
  void SetDeadline(std::optional<base::TimePoint> deadline) override { deadline_ = deadline; }
  const ConnInfo& Conn() const override;

  uint32_t id() const { return id_; }

 private:
  friend class Session;
  struct Chunk {
    std::unique_ptr<uint8_t[]> data;
    size_t size;
    size_t offset = 0;
  };
  void MaybeSendWindowUpdate();

  std::shared_ptr<Session> session_;
  const uint32_t id_;
  std::optional<base::TimePoint> deadline_;

  std::deque<Chunk> received_;
  size_t buffered_ = 0;
  uint32_t recv_window_;  // what the other side may still send
  uint32_t max_window_;   // what we grant when the buffer is empty
  std::chrono::steady_clock::time_point epoch_;
  uint32_t send_window_;
  bool remote_closed_ = false;  // FIN received
  bool local_closed_ = false;   // FIN sent
  bool read_closed_ = false;    // Close(): incoming data is unwanted
  bool reset_ = false;
  base::Notifier readable_;
  base::Notifier writable_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  using StreamHandler = std::function<void(std::shared_ptr<YamuxStream>)>;
  using CloseHandler = std::function<void(const base::Error&)>;

  // client: the side that dialed (odd stream ids).
  static std::shared_ptr<Session> New(asio::any_io_executor ex, std::unique_ptr<ByteStream> conn, bool client,
                                      ConnInfo info, Config config = {});
  ~Session();

  // Starts reading; on_stream receives each stream the other side opens,
  // on_close the reason once the session ends.
  void Start(StreamHandler on_stream, CloseHandler on_close);

  base::Result<std::shared_ptr<YamuxStream>> OpenStream();
  // Measures one round trip with a yamux ping.
  asio::awaitable<base::Result<base::Duration>> Ping(std::optional<base::TimePoint> deadline);

  // Says go-away and closes the connection; every stream fails.
  void Close();
  bool closed() const { return closed_; }
  size_t NumStreams() const { return streams_.size(); }
  base::Duration rtt() const { return rtt_; }
  const ConnInfo& info() const { return info_; }
  const asio::any_io_executor& executor() const { return ex_; }

 private:
  friend class YamuxStream;
  Session(asio::any_io_executor ex, std::unique_ptr<ByteStream> conn, bool client, ConnInfo info, Config config);

  // A data frame on its way out. Its body points into the writer's buffer,
  // so the writer waits until the frame is written or taken back.
  struct Outgoing {
    enum class State { kQueued, kInFlight, kDone };
    std::array<uint8_t, kHeaderSize> header;
    ByteView body;
    State state = State::kQueued;
    base::Error err;
    YamuxStream* waiter = nullptr;  // notified when done
  };

  asio::awaitable<void> ReadLoop();
  asio::awaitable<void> SendLoop();
  asio::awaitable<void> KeepAlive();
  asio::awaitable<base::Error> HandleData(const Header& h);
  void HandleWindowUpdate(const Header& h);
  void HandlePing(const Header& h);
  // The stream a frame is for, opening it on SYN; nullptr when unknown.
  base::Result<YamuxStream*> StreamFor(const Header& h);
  void ApplyCloseFlags(const Header& h, YamuxStream* s);
  // Queues a control frame; it goes out before queued data.
  void SendControl(Type type, uint16_t flags, uint32_t id, uint32_t length);
  // Queues data frames and waits until they are written.
  asio::awaitable<base::Error> SendData(YamuxStream& s, std::span<const std::shared_ptr<Outgoing>> frames);
  void Fail(const base::Error& err);
  void Forget(uint32_t id);
  bool GrowWindow(YamuxStream& s);

  asio::any_io_executor ex_;
  std::unique_ptr<ByteStream> conn_;
  const bool client_;
  ConnInfo info_;
  const Config config_;
  StreamHandler on_stream_;
  CloseHandler on_close_;

  // Streams still known to the other side; each removes itself when it ends.
  std::map<uint32_t, YamuxStream*> streams_;
  uint32_t next_id_;
  size_t inbound_ = 0;
  size_t outbound_ = 0;
  uint64_t granted_windows_ = 0;
  bool remote_goaway_ = false;
  bool closed_ = false;
  base::Error close_reason_;

  std::deque<std::array<uint8_t, kHeaderSize>> control_;
  std::deque<std::shared_ptr<Outgoing>> data_;
  std::vector<std::shared_ptr<Outgoing>> in_flight_;  // being written now
  base::Notifier send_ready_;

  uint32_t next_ping_ = 1;
  std::map<uint32_t, std::chrono::steady_clock::time_point> pings_;
  base::Notifier pong_;
  base::Notifier closing_;
  base::Duration rtt_{0};
};

}  // namespace p2p::yamux
