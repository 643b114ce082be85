// A libp2p stream: one multiplexed, protocol-tagged byte stream of a
// connection, with half-close, reset and a deadline.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/async_sync.h"
#include "base/duration.h"
#include "p2p/core/byte_stream.h"
#include "p2p/keys.h"
#include "p2p/multiaddr/multiaddr.h"

namespace p2p {

// Limits a relay puts on a connection it carries; zero means none.
struct RelayLimit {
  base::Duration duration{0};
  uint64_t data = 0;
};

// What a connection knows about its two ends.
struct ConnInfo {
  PeerId local_peer;
  PeerId remote_peer;
  std::optional<PublicKey> remote_key;
  Multiaddr local_addr;
  Multiaddr remote_addr;
  bool outbound = false;
  bool limited = false;  // relayed: carries limits and no data streams
  RelayLimit limit;      // when limited
};

class Stream : public ByteStream {
 public:
  // Reads and writes that have not finished by the deadline fail with
  // base::DeadlineExceeded(); nullopt clears it.
  virtual void SetDeadline(std::optional<base::TimePoint> deadline) = 0;
  // Ends both directions abruptly; the other side sees an error.
  virtual void Reset() = 0;

  virtual const ConnInfo& Conn() const = 0;
  const PeerId& LocalPeer() const { return Conn().local_peer; }
  const PeerId& RemotePeer() const { return Conn().remote_peer; }

  const std::string& Protocol() const { return protocol_; }
  void SetProtocol(std::string protocol) { protocol_ = std::move(protocol); }

 private:
  std::string protocol_;
};

}  // namespace p2p
