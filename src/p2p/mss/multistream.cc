/*
 * Implements multistream-select framing and both sides of the negotiation. EncodeMessage frames a
 * message and ParseMessage checks one; ReadMessage pulls one frame from a stream and reuses
 * ParseMessage for its checks. SelectOneOf (dialer) and Negotiate (listener) each send the header,
 * require the peer's header through ExpectHeader, then trade proposals and answers.
 */
#include "p2p/mss/multistream.h"

#include "base/quote.h"

namespace p2p::mss {

// The length counts the newline: "/multistream/1.0.0" is 18 characters, so the prefix is 19, hex
// 13.
Bytes EncodeMessage(std::string_view text) {
  Bytes out;
  base::AppendUvarint(out, text.size() + 1);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back('\n');
  return out;
}

base::Result<std::optional<Parsed>> ParseMessage(ByteView buf) {
  ByteView rest = buf;
  // An incomplete varint is only "not yet"; a broken one is an error.
  size_t varint_len = 0;
  while (varint_len < rest.size() && (rest[varint_len] & 0x80)) ++varint_len;
  // Lengths up to kMaxMessage (4096) fit in two varint bytes, so three or more unfinished bytes
  // cannot lead to an acceptable length: "ffffff" is an error while "80" is only incomplete.
  if (varint_len == rest.size()) {
    if (varint_len > 2) return base::Error::New("multistream message too long");
    return std::optional<Parsed>();
  }
  // ReadUvarint advances rest past the length, so buf.size() - rest.size() below is the size of
  // the length itself; "036e610aff" gives length 3 and consumed 1 + 3 = 4, leaving the trailing
  // byte alone.
  auto len = base::ReadUvarint(rest);
  if (!len.ok()) return len.error();
  if (*len > kMaxMessage) return base::Error::New("multistream message too long");
  if (*len == 0) return base::Error::New("empty multistream message");
  if (rest.size() < *len) return std::optional<Parsed>();
  const ByteView body = rest.first(*len);
  if (body.back() != '\n') return base::Error::New("multistream message without newline");
  return std::optional<Parsed>(Parsed{std::string(base::AsChars(body.first(body.size() - 1))),
                                      buf.size() - rest.size() + *len});
}

asio::awaitable<base::Result<std::string>> ReadMessage(ByteStream& s) {
  auto len = co_await ReadUvarint(s, kMaxMessage);
  if (!len.ok()) co_return len.error();
  // Re-encodes the length ahead of the body so ParseMessage checks the frame (empty, missing
  // newline) as it does for buffered input; reading exactly the body leaves whatever follows in
  // the stream.
  Bytes buf;
  base::AppendUvarint(buf, *len);
  const size_t header = buf.size();
  buf.resize(header + *len);
  if (base::Error err = co_await ReadFull(s, std::span(buf).subspan(header))) {
    // EOF inside the body means the peer stopped mid-message, so it is reported as its own error
    // rather than as a clean end.
    co_return err.Is(Eof()) ? base::Error::New("unexpected EOF") : err;
  }
  auto parsed = ParseMessage(buf);
  if (!parsed.ok()) co_return parsed.error();
  co_return std::move((*parsed)->text);
}

namespace {

asio::awaitable<base::Error> ExpectHeader(ByteStream& s) {
  auto header = co_await ReadMessage(s);
  if (!header.ok()) co_return base::Error::Wrap("read multistream header", header.error());
  if (*header != kProtocolId) {
    co_return base::Error::New("unexpected multistream header " + base::Quote(*header));
  }
  co_return base::Error();
}

}  // namespace

asio::awaitable<base::Result<std::string>> SelectOneOf(ByteStream& s, const std::vector<std::string>& protocols) {
  if (protocols.empty()) co_return base::Error::New("no protocols to propose");
  // The header and the first proposal go out in one write, saving a round trip; later proposals
  // are sent only after an "na".
  Bytes first = EncodeMessage(kProtocolId);
  const Bytes proposal = EncodeMessage(protocols[0]);
  first.insert(first.end(), proposal.begin(), proposal.end());
  if (base::Error err = co_await s.Write(first)) co_return err;
  if (base::Error err = co_await ExpectHeader(s)) co_return err;
  for (size_t i = 0; i < protocols.size(); ++i) {
    if (i > 0) {
      if (base::Error err = co_await s.Write(EncodeMessage(protocols[i]))) co_return err;
    }
    auto answer = co_await ReadMessage(s);
    if (!answer.ok()) co_return base::Error::Wrap("read multistream answer", answer.error());
    // The listener accepts by echoing the proposal; "na" moves on to the next protocol, and any
    // other answer ends the negotiation.
    if (*answer == protocols[i]) co_return protocols[i];
    if (*answer != "na") co_return base::Error::New("unexpected multistream answer " + base::Quote(*answer));
  }
  std::string list;
  for (const auto& p : protocols) list += (list.empty() ? "" : ", ") + base::Quote(p);
  co_return base::Error::New("protocols not supported: " + list);
}

asio::awaitable<base::Result<std::string>> Negotiate(ByteStream& s,
                                                     const std::function<bool(std::string_view)>& supported) {
  if (base::Error err = co_await s.Write(EncodeMessage(kProtocolId))) co_return err;
  if (base::Error err = co_await ExpectHeader(s)) co_return err;
  // Caps the proposals answered at kMaxRounds so a dialer cannot keep the listener answering
  // without end.
  for (int round = 0; round < kMaxRounds; ++round) {
    auto proposal = co_await ReadMessage(s);
    if (!proposal.ok()) co_return base::Error::Wrap("read multistream proposal", proposal.error());
    // "ls" and "na" are never taken as protocols even if supported accepts them; they get "na"
    // like any refused proposal.
    if (*proposal != "ls" && *proposal != "na" && supported(*proposal)) {
      if (base::Error err = co_await s.Write(EncodeMessage(*proposal))) co_return err;
      co_return *proposal;
    }
    if (base::Error err = co_await s.Write(EncodeMessage("na"))) co_return err;
  }
  co_return base::Error::New("too many multistream proposals");
}

}  // namespace p2p::mss
