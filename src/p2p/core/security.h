// The security step of a connection upgrade: authenticates both ends by
// their identity keys and returns an encrypted stream. Noise is the first
// implementation; others plug in beside it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/core/byte_stream.h"
#include "p2p/keys.h"

namespace p2p {

struct SecureSession {
  std::unique_ptr<ByteStream> conn;
  PeerId remote_peer;
  PublicKey remote_key;
  // The stream multiplexer agreed inside the handshake; empty when the two
  // sides must still negotiate one.
  std::string muxer;
};

class SecurityProtocol {
 public:
  virtual ~SecurityProtocol() = default;
  virtual std::string_view ProtocolId() const = 0;
  // expected: the peer we dialed, checked against the key it proves.
  virtual asio::awaitable<base::Result<SecureSession>> Secure(std::unique_ptr<ByteStream> raw, bool initiator,
                                                              std::optional<PeerId> expected,
                                                              const std::vector<std::string>& muxers) = 0;
};

}  // namespace p2p
