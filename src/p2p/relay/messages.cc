/*
 * Names relay status codes for error messages and reads one length-prefixed relay message,
 * refusing one longer than kMaxMessage or one that fails to parse. ReadMessage is instantiated
 * here only for HopMessage and StopMessage.
 */
#include "p2p/relay/messages.h"

#include "p2p/proto_parse.h"

namespace p2p::relay {

std::string StatusName(int status) {
  switch (status) {
    case pb::OK: return "OK";
    case pb::RESERVATION_REFUSED: return "RESERVATION_REFUSED";
    case pb::RESOURCE_LIMIT_EXCEEDED: return "RESOURCE_LIMIT_EXCEEDED";
    case pb::PERMISSION_DENIED: return "PERMISSION_DENIED";
    case pb::CONNECTION_FAILED: return "CONNECTION_FAILED";
    case pb::NO_RESERVATION: return "NO_RESERVATION";
    case pb::MALFORMED_MESSAGE: return "MALFORMED_MESSAGE";
    case pb::UNEXPECTED_MESSAGE: return "UNEXPECTED_MESSAGE";
    // Unknown codes are printed as their number, e.g. 42 becomes "42".
    default: return std::to_string(status);
  }
}

template <typename Message>
asio::awaitable<base::Error> ReadMessage(ByteStream& s, Message* msg) {
  auto bytes = co_await ReadDelimited(s, kMaxMessage);
  if (!bytes.ok()) co_return bytes.error();
  // ParseProto also refuses a message that lacks required fields.
  if (!ParseProto(*msg, *bytes)) co_return base::Error::New("malformed relay message");
  co_return base::Error();
}

template asio::awaitable<base::Error> ReadMessage(ByteStream&, pb::HopMessage*);
template asio::awaitable<base::Error> ReadMessage(ByteStream&, pb::StopMessage*);

}  // namespace p2p::relay
