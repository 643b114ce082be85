/*
 * Holds the table of supported protocols and converts each protocol's value between text and
 * bytes. kProtocols maps a code or a name to a ValueKind. The kind alone chooses the fixed byte
 * size, the text parser, the byte check and the formatter, so a new protocol with an existing kind
 * needs only a new row. ValueToText expects bytes that CheckValue has accepted, since it indexes
 * fixed-size values directly. Base64, multibase, IP and port handling are local helpers.
 */
#include "p2p/multiaddr/protocols.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/quote.h"
#include "p2p/keys.h"
#include "p2p/multiaddr/multiaddr.h"

namespace p2p {
namespace {

using base::Bytes;
using base::ByteView;
using base::Error;

// Both FindProtocol overloads scan this table in order and return the first match, so each code
// and each name must be unique; a duplicate would hide the later row.
constexpr Protocol kProtocols[] = {
    {kIP4, "ip4", ValueKind::kAddress4},
    {kTCP, "tcp", ValueKind::kPort},
    {kIP6, "ip6", ValueKind::kAddress6},
    {kIP6Zone, "ip6zone", ValueKind::kName},
    {kDNS, "dns", ValueKind::kName},
    {kDNS4, "dns4", ValueKind::kName},
    {kDNS6, "dns6", ValueKind::kName},
    {kDNSAddr, "dnsaddr", ValueKind::kName},
    {kUDP, "udp", ValueKind::kPort},
    {kP2PWebRTCDirect, "p2p-webrtc-direct", ValueKind::kNone},
    {kWebRTCDirect, "webrtc-direct", ValueKind::kNone},
    {kWebRTC, "webrtc", ValueKind::kNone},
    {kP2PCircuit, "p2p-circuit", ValueKind::kNone},
    {kUnix, "unix", ValueKind::kPath},
    {kP2P, "p2p", ValueKind::kPeer},
    {kHTTPS, "https", ValueKind::kNone},
    {kTLS, "tls", ValueKind::kNone},
    {kSNI, "sni", ValueKind::kName},
    {kNoise, "noise", ValueKind::kNone},
    {kQUIC, "quic", ValueKind::kNone},
    {kQUICV1, "quic-v1", ValueKind::kNone},
    {kWebTransport, "webtransport", ValueKind::kNone},
    {kCertHash, "certhash", ValueKind::kMultihash},
    {kWS, "ws", ValueKind::kNone},
    {kWSS, "wss", ValueKind::kNone},
    {kHTTP, "http", ValueKind::kNone},
};

constexpr size_t kMaxName = 255;
// The two alphabets differ only in their last two characters: multibase 'u' uses the URL alphabet
// and 'm' the standard one.
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Unpadded base64 in the given alphabet.
std::string Base64Encode(ByteView data, const char* alphabet) {
  std::string out;
  // Four characters for every three bytes, rounded up with no padding; for example, 5 bytes give
  // (20 + 2) / 3 = 7 characters.
  out.reserve((data.size() * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (const uint8_t b : data) {
    // acc is never cleared. Old bits shift upward and out of the 32-bit value, and the & 0x3F mask
    // below takes the next 6 pending bits.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(acc >> bits) & 0x3F];
    }
  }
  // Two or four leftover bits are padded with zeros on the right. For example, a single byte gives
  // two characters, the second made from its last 2 bits shifted left by 4.
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 0x3F];
  return out;
}

// Unpadded base64 with zero trailing bits, so each byte string has one text.
base::Result<Bytes> Base64Decode(std::string_view text, const char* alphabet) {
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    // strchr would match the alphabet's terminating NUL, so a '\0' is refused before the lookup.
    const char* at = c == '\0' ? nullptr : std::strchr(alphabet, c);
    if (at == nullptr) return Error::New("invalid base64 character");
    acc = (acc << 6) | static_cast<uint32_t>(at - alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps only the bits not yet emitted, so the trailing-bit check below sees just the
      // leftovers.
      acc &= (1u << bits) - 1;
    }
  }
  // Six leftover bits happen only when the text length is 1 more than a multiple of 4; a lone
  // final character cannot complete a byte.
  if (bits >= 6) return Error::New("truncated base64");
  if (acc != 0) return Error::New("base64 trailing bits are not zero");
  return out;
}

base::Result<Bytes> MultibaseDecode(std::string_view text) {
  if (text.empty()) return Error::New("empty multibase text");
  // The first character picks the base, and the rest is decoded in that base.
  const std::string_view body = text.substr(1);
  switch (text[0]) {
    case 'u': return Base64Decode(body, kBase64Url);
    case 'm': return Base64Decode(body, kBase64Std);
    case 'z': return base::Base58Decode(body);
    case 'b': return base::Base32Decode(body);
    case 'f':
    case 'F': return base::HexDecode(body);
    default: return Error::New("unsupported multibase prefix " + base::Quote(text.substr(0, 1)));
  }
}

Error CheckMultihash(ByteView value) {
  ByteView rest = value;
  // Checks shape only. The code may be any varint, and the digest is not checked against the code.
  if (auto code = base::ReadUvarint(rest); !code.ok()) return Error::Wrap("multihash code", code.error());
  auto length = base::ReadUvarint(rest);
  if (!length.ok()) return Error::Wrap("multihash length", length.error());
  // For example, the value 12 01 reads as code 18 with length 1 but leaves no digest bytes, so it
  // is refused.
  if (*length != rest.size()) return Error::New("multihash length does not match its digest");
  return {};
}

// Every character printable; a path may hold spaces and '/', a name neither.
Error CheckText(std::string_view s, bool path) {
  while (!s.empty()) {
    const base::Rune r = base::DecodeRune(s);
    if (r.code < 0) return Error::New("not valid UTF-8");
    if (!base::IsPrintRune(r.code)) return Error::New("contains a control or invisible character");
    // A name may not hold '/', because in text a '/' would end the value.
    if (!path && (r.code == ' ' || r.code == '/')) {
      return Error::New(r.code == '/' ? "contains \"/\"" : "contains a space");
    }
    s.remove_prefix(r.size);
  }
  return {};
}

Error CheckName(std::string_view s) {
  if (s.empty()) return Error::New("empty");
  // The length is counted in bytes, not characters.
  if (s.size() > kMaxName) return Error::New("longer than " + std::to_string(kMaxName) + " bytes");
  return CheckText(s, false);
}

Error CheckPath(std::string_view s) {
  // At least one character must follow the leading '/', so "/" alone and relative paths such as
  // "a/" both fail.
  if (s.size() < 2 || s[0] != '/') return Error::New("not an absolute path");
  return CheckText(s, true);
}

base::Result<Bytes> ParseIP(int family, std::string_view text) {
  const bool v4 = family == AF_INET;
  const Error bad = Error::New(v4 ? "not an IPv4 address" : "not an IPv6 address");
  // inet_pton stops at a NUL, which would hide whatever follows it.
  if (text.size() >= (v4 ? INET_ADDRSTRLEN : INET6_ADDRSTRLEN) || text.find('\0') != text.npos) return bad;
  Bytes out(v4 ? 4 : 16);
  // The std::string copy gives inet_pton the NUL-terminated input it needs. inet_pton writes the
  // address into out in network byte order.
  if (inet_pton(family, std::string(text).c_str(), out.data()) != 1) return bad;
  return out;
}

base::Result<Bytes> ParsePort(std::string_view text) {
  const Error bad = Error::New("not a port number from 0 to 65535");
  // Leading zeros are refused except for "0" itself, so each port has exactly one text. At most
  // five digits keep the value below 100000, so the loop cannot overflow.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return bad;
  unsigned port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return bad;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 0xFFFF) return bad;
  // The port is stored big-endian: 4001 becomes 0x0F, 0xA1.
  return Bytes{static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
}

std::string FormatIP4(ByteView b) {
  return std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) + '.' + std::to_string(b[3]);
}

// RFC 5952: lower-case hex without leading zeros, the longest run of two or
// more zero groups (the first of equals) as "::", IPv4-mapped as dotted quad.
std::string FormatIP6(ByteView b) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // Ten zero bytes then FF FF mark an IPv4-mapped address, whose last 4 bytes print as a dotted
  // quad.
  if (std::equal(std::begin(kMapped), std::end(kMapped), b.begin())) return "::ffff:" + FormatIP4(b.subspan(12));
  int groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = b[2 * i] << 8 | b[2 * i + 1];
  int best = -1;
  // Starting at 1 means only a run of two or more zero groups is compressed, and the strict >
  // keeps the first of equal runs. For example, 1:0:0:1:0:0:1:1 has runs at groups 1 and 4, both
  // of length 2, so the one at 1 wins.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > best_len) best = i, best_len = end - i;
    // The scan jumps past a zero run, or moves one group on when there is none.
    i = end == i ? i + 1 : end;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // Skips the rest of the run; the loop's ++i then moves past its last group.
      i += best_len - 1;
      continue;
    }
    // No ':' is added at the start or directly after "::".
    if (!out.empty() && out.back() != ':') out += ':';
    char hex[4];
    // Base 16 gives lower-case digits with no leading zeros, and 4 characters hold anything up to
    // 0xFFFF.
    const auto r = std::to_chars(hex, hex + sizeof hex, groups[i], 16);
    out.append(hex, r.ptr);
  }
  return out;
}

}  // namespace

// Returns nullptr for a code not in the table.
const Protocol* FindProtocol(int code) {
  for (const Protocol& p : kProtocols) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

const Protocol* FindProtocol(std::string_view name) {
  // ipfs resolves to the p2p row, so ToString always writes p2p.
  if (name == "ipfs") return FindProtocol(kP2P);
  for (const Protocol& p : kProtocols) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Returns -1 for variable-length kinds, which carry a varint length in the byte form.
int FixedValueSize(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNone: return 0;
    case ValueKind::kAddress4: return 4;
    case ValueKind::kAddress6: return 16;
    case ValueKind::kPort: return 2;
    default: return -1;
  }
}

// kName and kPath break out of the switch to a shared check, after which the text's bytes are kept
// exactly as given.
base::Result<Bytes> ValueFromText(const Protocol& p, std::string_view text) {
  switch (p.kind) {
    case ValueKind::kNone: return Error::New("takes no value");
    case ValueKind::kAddress4: return ParseIP(AF_INET, text);
    case ValueKind::kAddress6: return ParseIP(AF_INET6, text);
    case ValueKind::kPort: return ParsePort(text);
    case ValueKind::kPeer: {
      auto id = PeerId::Parse(text);
      if (!id.ok()) return id.error();
      return id->bytes();
    }
    case ValueKind::kMultihash: {
      auto hash = MultibaseDecode(text);
      if (!hash.ok()) return hash.error();
      if (Error err = CheckMultihash(*hash)) return err;
      return hash;
    }
    case ValueKind::kName:
    case ValueKind::kPath: break;
  }
  if (Error err = p.kind == ValueKind::kName ? CheckName(text) : CheckPath(text)) return err;
  return base::ToBytes(text);
}

Error CheckValue(const Protocol& p, ByteView value) {
  const int size = FixedValueSize(p.kind);
  // Fixed-size kinds are checked by length only, so any 4 bytes make a valid ip4 value.
  if (size >= 0) {
    if (value.size() != static_cast<size_t>(size)) return Error::New("must be " + std::to_string(size) + " bytes");
    return {};
  }
  switch (p.kind) {
    case ValueKind::kPeer: return PeerId::FromBytes(value).error();
    case ValueKind::kMultihash: return CheckMultihash(value);
    case ValueKind::kName: return CheckName(base::AsChars(value));
    case ValueKind::kPath: return CheckPath(base::AsChars(value));
    default: return {};
  }
}

std::string ValueToText(const Protocol& p, ByteView value) {
  switch (p.kind) {
    case ValueKind::kNone: return "";
    case ValueKind::kAddress4: return FormatIP4(value);
    case ValueKind::kAddress6: return FormatIP6(value);
    // Reads the port big-endian, the inverse of ParsePort.
    case ValueKind::kPort: return std::to_string(value[0] << 8 | value[1]);
    case ValueKind::kPeer: return base::Base58Encode(value);
    // Always writes base64url with the 'u' prefix, whichever multibase the value was parsed from.
    case ValueKind::kMultihash: return "u" + Base64Encode(value, kBase64Url);
    case ValueKind::kName:
    case ValueKind::kPath: return std::string(base::AsChars(value));
  }
  // Reached only for a kind outside the enumerators handled above.
  return "";
}

}  // namespace p2p
