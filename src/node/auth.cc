/*
 * Implements both ends of the membership handshake. authTag builds the HMAC, authResponder sends
 * the challenge and checks the answer, and authInitiator answers the challenge and reads the
 * verdict. Both sides put the initiator's ID first: the responder passes remote then local, and
 * the initiator passes local then remote.
 */
#include "node/auth.h"

#include "crypto/crypto.h"

namespace torv::node {

AuthTag authTag(base::ByteView key, base::ByteView challenge, const p2p::PeerId& first, const p2p::PeerId& second) {
  // The fields are joined with no separators or lengths, and the challenge is always
  // kChallengeSize bytes from the responder.
  base::Bytes message(challenge.begin(), challenge.end());
  message.insert(message.end(), first.bytes().begin(), first.bytes().end());
  message.insert(message.end(), second.bytes().begin(), second.bytes().end());
  return crypto::HmacSha256(key, message);
}

asio::awaitable<bool> authResponder(p2p::Stream& stream, base::ByteView key) {
  std::array<uint8_t, kChallengeSize> challenge;
  // A fresh challenge per stream means a tag copied from an earlier stream no longer matches.
  if (crypto::RandomFill(challenge)) co_return false;
  if (co_await stream.Write(challenge)) co_return false;
  AuthTag got;
  if (co_await p2p::ReadFull(stream, got)) co_return false;
  const AuthTag want = authTag(key, challenge, stream.RemotePeer(), stream.LocalPeer());
  const uint8_t accepted[1] = {1};
  // The comparison runs in constant time, and the result is true only if the accept byte was
  // actually written.
  if (base::ConstantTimeEqual(got, want)) co_return !co_await stream.Write(accepted);
  const uint8_t rejected[1] = {0};
  (void)co_await stream.Write(rejected);
  co_return false;
}

asio::awaitable<base::Error> authInitiator(p2p::Stream& stream, base::ByteView key) {
  std::array<uint8_t, kChallengeSize> challenge;
  if (base::Error err = co_await p2p::ReadFull(stream, challenge)) co_return base::Error::Wrap("read challenge", err);
  const AuthTag tag = authTag(key, challenge, stream.LocalPeer(), stream.RemotePeer());
  if (base::Error err = co_await stream.Write(tag)) co_return base::Error::Wrap("send response", err);
  uint8_t verdict[1];
  if (base::Error err = co_await p2p::ReadFull(stream, verdict)) {
    co_return base::Error::Wrap("read authorization result", err);
  }
  // Any byte other than 1 counts as a rejection.
  if (verdict[0] != 1) co_return base::Error::New("authorization rejected");
  co_return base::Error();
}

}  // namespace torv::node
