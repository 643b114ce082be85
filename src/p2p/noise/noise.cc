/*
 * Secures a raw ByteStream with the Noise XX handshake, then wraps it as a NoiseConn. Secure
 * drives HandshakeState and sends each handshake message behind a two-byte big-endian length. The
 * responder's payload rides in message 2 and the initiator's in message 3, each a protobuf signed
 * by the libp2p identity key over the fresh Noise static key. After Split, NoiseConn seals
 * outgoing data into frames of at most kMaxMessage bytes and opens incoming frames through a
 * reusable input buffer. The stream muxer is chosen from the lists both payloads carried.
 */
#include "p2p/noise/noise.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "p2p/noise/handshake_state.h"
#include "p2p/proto_parse.h"
#include "proto/noise.pb.h"

namespace p2p::noise {
namespace {

constexpr size_t kLengthSize = 2;

// The secured connection: every message is a two-byte length and a sealed
// payload. One reader and one writer at a time.
class NoiseConn final : public ByteStream {
 public:
  // in_ and out_ are heap buffers that each hold four maximal frames, 4 * 65537 bytes.
  NoiseConn(std::unique_ptr<ByteStream> raw, CipherState send, CipherState recv)
      : raw_(std::move(raw)), send_(std::move(send)), recv_(std::move(recv)), in_(new uint8_t[kInCapacity]) {}

  asio::awaitable<base::Result<size_t>> ReadSome(std::span<uint8_t> buf) override {
    // A zero-length message leaves the buffer empty and returns 0, so the loop keeps reading
    // rather than reporting 0 bytes.
    while (plain_begin_ == plain_end_) {
      // A caller with room for a whole message gets it decrypted straight
      // into its buffer.
      auto direct = co_await NextMessage(buf);
      if (!direct.ok()) co_return direct.error();
      if (*direct > 0) co_return *direct;
    }
    // Buffered plaintext is handed out over as many calls as the caller's buffer sizes need, and
    // NextMessage runs again only once it is used up.
    const size_t n = std::min(buf.size(), plain_end_ - plain_begin_);
    std::memcpy(buf.data(), in_.get() + plain_begin_, n);
    plain_begin_ += n;
    co_return n;
  }

  asio::awaitable<base::Error> WriteV(std::span<const ByteView> parts) override {
    size_t part = 0, offset = 0;
    std::vector<ByteView> pieces;
    while (part < parts.size()) {
      size_t used = 0;
      // Seal messages of up to kMaxPlaintext bytes each straight from the
      // caller's buffers, a batch at a time.
      while (part < parts.size() && used + kLengthSize + kMaxMessage <= kOutCapacity) {
        pieces.clear();
        size_t plain = 0;
        // Gathers up to kMaxPlaintext bytes across parts and skips empty parts; e.g. one
        // 100000-byte part gives frames of 65519 and 34481 plaintext bytes, sealed to 65535 and
        // 34497.
        while (part < parts.size() && plain < kMaxPlaintext) {
          const size_t n = std::min(kMaxPlaintext - plain, parts[part].size() - offset);
          if (n > 0) pieces.push_back(parts[part].subspan(offset, n));
          plain += n;
          offset += n;
          if (offset == parts[part].size()) ++part, offset = 0;
        }
        uint8_t* frame = out_.get() + used;
        if (base::Error err = send_.EncryptPieces(pieces, frame + kLengthSize)) co_return err;
        // The big-endian prefix counts the sealed body, tag included.
        const size_t sealed = plain + 16;
        frame[0] = static_cast<uint8_t>(sealed >> 8);
        frame[1] = static_cast<uint8_t>(sealed);
        used += kLengthSize + sealed;
      }
      // The whole batch goes out in one raw write before the next batch reuses out_.
      if (base::Error err = co_await raw_->Write({out_.get(), used})) co_return err;
    }
    co_return base::Error();
  }

  asio::awaitable<base::Error> CloseWrite() override { co_return co_await raw_->CloseWrite(); }
  void Close() override { raw_->Close(); }

 private:
  static constexpr size_t kInCapacity = 4 * (kMaxMessage + kLengthSize);
  static constexpr size_t kOutCapacity = 4 * (kMaxMessage + kLengthSize);

  // Reads and opens the next message: into dest when its plaintext fits
  // there (returning its size), else in place, leaving it in
  // in_[plain_begin_, plain_end_) (returning 0). Bytes read beyond the
  // message stay for the next one.
  asio::awaitable<base::Result<size_t>> NextMessage(std::span<uint8_t> dest) {
    begin_ = next_;
    // Unread bytes are shifted to the front only when less than one maximal frame of room is left
    // after begin_, so a full frame always fits.
    if (kInCapacity - begin_ < kMaxMessage + kLengthSize) {  // make room for a whole message
      std::memmove(in_.get(), in_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // The first test keeps Length() from reading the prefix before both of its bytes have arrived.
    while (end_ - begin_ < kLengthSize || end_ - begin_ < kLengthSize + Length()) {
      auto n = co_await raw_->ReadSome({in_.get() + end_, kInCapacity - end_});
      if (!n.ok()) {
        // End of stream between messages passes through unchanged; inside a partly read message it
        // becomes an error.
        if (n.error().Is(Eof()) && end_ > begin_) co_return base::Error::New("noise: connection ended inside a message");
        co_return n.error();
      }
      end_ += *n;
    }
    const size_t len = Length();
    // Anything shorter than the 16-byte tag cannot be a sealed message.
    if (len < 16) co_return base::Error::New("noise: message too short");
    uint8_t* body = in_.get() + begin_ + kLengthSize;
    const size_t plain = len - 16;
    // Direct decryption needs room for the whole plaintext; otherwise the message is opened in
    // place over its own ciphertext.
    const bool direct = plain > 0 && dest.size() >= plain;
    if (base::Error err = recv_.DecryptWithAd({}, {body, len}, direct ? dest.data() : body)) {
      co_return base::Error::Wrap("noise: decrypt", err);
    }
    next_ = begin_ + kLengthSize + len;
    plain_begin_ = plain_end_ = 0;
    if (direct) co_return plain;
    plain_begin_ = begin_ + kLengthSize;
    plain_end_ = plain_begin_ + plain;
    co_return size_t{0};
  }
  size_t Length() const { return static_cast<size_t>(in_[begin_]) << 8 | in_[begin_ + 1]; }

  std::unique_ptr<ByteStream> raw_;
  CipherState send_;
  CipherState recv_;
  std::unique_ptr<uint8_t[]> in_;
  size_t begin_ = 0, end_ = 0, next_ = 0;  // current message, bytes read, next message
  size_t plain_begin_ = 0, plain_end_ = 0;
  std::unique_ptr<uint8_t[]> out_{new uint8_t[kOutCapacity]};
};

asio::awaitable<base::Error> WriteMessage(ByteStream& s, ByteView msg) {
  // A handshake frame's length must fit the two-byte prefix, so it can be at most 65535.
  if (msg.size() > kMaxMessage) co_return base::Error::New("noise: handshake message too long");
  const uint8_t len[2] = {static_cast<uint8_t>(msg.size() >> 8), static_cast<uint8_t>(msg.size())};
  const ByteView parts[] = {ByteView(len, 2), msg};
  co_return co_await s.WriteV(parts);
}

asio::awaitable<base::Result<Bytes>> ReadMessage(ByteStream& s) {
  uint8_t len[2];
  if (base::Error err = co_await ReadFull(s, len)) co_return err;
  // The big-endian prefix sizes the buffer, so at most 65535 bytes are read, and a zero length
  // gives an empty message.
  Bytes msg(static_cast<size_t>(len[0]) << 8 | len[1]);
  if (base::Error err = co_await ReadFull(s, msg)) co_return err;
  co_return msg;
}

Bytes SignedPayload(const PrivateKey& identity, ByteView static_key, const std::vector<std::string>& muxers,
                    base::Error* err) {
  Bytes signed_text = base::ToBytes(kSignaturePrefix);
  signed_text.insert(signed_text.end(), static_key.begin(), static_key.end());
  auto sig = identity.Sign(signed_text);
  if (!sig.ok()) {
    *err = sig.error();
    return {};
  }
  pb::NoiseHandshakePayload payload;
  const Bytes key = identity.Public().Marshal();
  payload.set_identity_key(std::string(base::AsChars(key)));
  payload.set_identity_sig(std::string(base::AsChars(*sig)));
  // With no muxers the extensions field is never created, so the other side sees no extensions at
  // all.
  if (!muxers.empty()) {
    for (const auto& m : muxers) payload.mutable_extensions()->add_stream_muxers(m);
  }
  return base::ToBytes(payload.SerializeAsString());
}

struct Remote {
  PublicKey key;
  PeerId id;
  std::vector<std::string> muxers;
};

// Checks the other side's payload: its key, and that key's signature over
// the Noise static key it used.
base::Result<Remote> VerifyPayload(ByteView bytes, ByteView remote_static) {
  pb::NoiseHandshakePayload payload;
  if (!ParseProto(payload, bytes)) {
    return base::Error::New("noise: malformed handshake payload");
  }
  auto key = PublicKey::Unmarshal(base::AsBytes(payload.identity_key()));
  if (!key.ok()) return base::Error::Wrap("noise: identity key", key.error());
  Bytes signed_text = base::ToBytes(kSignaturePrefix);
  signed_text.insert(signed_text.end(), remote_static.begin(), remote_static.end());
  // The signature must cover the prefix followed by the exact static key the handshake
  // authenticated, which binds this libp2p key to the Noise session.
  if (!key->Verify(signed_text, base::AsBytes(payload.identity_sig()))) {
    return base::Error::New("noise: the identity signature does not match the static key");
  }
  Remote r{*key, PeerId::FromPublicKey(*key), {}};
  if (payload.has_extensions()) {
    const auto& list = payload.extensions().stream_muxers();
    r.muxers.assign(list.begin(), list.end());
  }
  return r;
}

// The initiator's first choice that both support, or "" when either side
// offered none (the muxer is then negotiated afterwards).
std::string ChooseMuxer(const std::vector<std::string>& initiator, const std::vector<std::string>& responder) {
  for (const auto& m : initiator) {
    if (std::find(responder.begin(), responder.end(), m) != responder.end()) return m;
  }
  return "";
}

}  // namespace

asio::awaitable<base::Result<SecureSession>> Noise::Secure(std::unique_ptr<ByteStream> raw, bool initiator,
                                                           std::optional<PeerId> expected,
                                                           const std::vector<std::string>& muxers) {
  // Each session gets a fresh static key; the identity key is tied to it only through the signed
  // payload.
  auto static_key = crypto::X25519Generate();
  if (!static_key.ok()) co_return static_key.error();
  auto hs = HandshakeState::New(initiator, *static_key);
  if (!hs.ok()) co_return hs.error();
  base::Error err;
  const Bytes our_payload = SignedPayload(identity_, static_key->public_key, muxers, &err);
  if (err) co_return err;

  base::Result<Remote> remote = base::Error::New("noise: no payload");
  if (initiator) {
    // Message 1 carries an empty payload, since it goes out in the clear.
    auto m1 = hs->WriteMessage({});
    if (!m1.ok()) co_return m1.error();
    if ((err = co_await WriteMessage(*raw, *m1))) co_return err;
    auto m2 = co_await ReadMessage(*raw);
    if (!m2.ok()) co_return base::Error::Wrap("noise: read handshake message", m2.error());
    auto payload = hs->ReadMessage(*m2);
    if (!payload.ok()) co_return payload.error();
    remote = VerifyPayload(*payload, hs->RemoteStatic());
    if (!remote.ok()) co_return remote.error();
    // The peer id is checked before message 3 is written, so a mismatch ends the handshake without
    // sending our payload.
    if (expected && remote->id != *expected) {
      co_return base::Error::New("noise: peer id mismatch: expected " + expected->ToString() + ", got " +
                                 remote->id.ToString());
    }
    auto m3 = hs->WriteMessage(our_payload);
    if (!m3.ok()) co_return m3.error();
    if ((err = co_await WriteMessage(*raw, *m3))) co_return err;
  } else {
    auto m1 = co_await ReadMessage(*raw);
    if (!m1.ok()) co_return base::Error::Wrap("noise: read handshake message", m1.error());
    // The first message's payload is read and discarded.
    if (auto p = hs->ReadMessage(*m1); !p.ok()) co_return p.error();
    auto m2 = hs->WriteMessage(our_payload);
    if (!m2.ok()) co_return m2.error();
    if ((err = co_await WriteMessage(*raw, *m2))) co_return err;
    auto m3 = co_await ReadMessage(*raw);
    if (!m3.ok()) co_return base::Error::Wrap("noise: read handshake message", m3.error());
    auto payload = hs->ReadMessage(*m3);
    if (!payload.ok()) co_return payload.error();
    remote = VerifyPayload(*payload, hs->RemoteStatic());
    if (!remote.ok()) co_return remote.error();
  }
  auto ciphers = hs->Split();
  if (!ciphers.ok()) co_return ciphers.error();
  SecureSession session{
      std::make_unique<NoiseConn>(std::move(raw), std::move(ciphers->first), std::move(ciphers->second)),
      remote->id, remote->key, initiator ? ChooseMuxer(muxers, remote->muxers) : ChooseMuxer(remote->muxers, muxers)};
  co_return session;
}

}  // namespace p2p::noise
