// Multiaddrs: self-describing network addresses such as
// /ip4/1.2.3.4/udp/4001/quic-v1/p2p/12D3KooW…, as text and as bytes.
// Only encoding and decoding happens here; nothing is resolved or dialled.
#pragma once

#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "p2p/keys.h"

namespace p2p {

// Protocol codes as the multicodec table assigns them.
inline constexpr int kIP4 = 4;
inline constexpr int kTCP = 6;
inline constexpr int kIP6 = 41;
inline constexpr int kIP6Zone = 42;
inline constexpr int kDNS = 53;
inline constexpr int kDNS4 = 54;
inline constexpr int kDNS6 = 55;
inline constexpr int kDNSAddr = 56;
inline constexpr int kUDP = 273;
inline constexpr int kP2PWebRTCDirect = 276;
inline constexpr int kWebRTCDirect = 280;
inline constexpr int kWebRTC = 281;
inline constexpr int kP2PCircuit = 290;
inline constexpr int kUnix = 400;
inline constexpr int kP2P = 421;
inline constexpr int kHTTPS = 443;
inline constexpr int kTLS = 448;
inline constexpr int kSNI = 449;
inline constexpr int kNoise = 454;
inline constexpr int kQUIC = 460;
inline constexpr int kQUICV1 = 461;
inline constexpr int kWebTransport = 465;
inline constexpr int kCertHash = 466;
inline constexpr int kWS = 477;
inline constexpr int kWSS = 478;
inline constexpr int kHTTP = 480;

// Limits on addresses from outside; longer or busier ones are refused.
inline constexpr size_t kMaxMultiaddrBytes = 1024;
inline constexpr size_t kMaxMultiaddrText = 4096;
inline constexpr size_t kMaxComponents = 64;

// One protocol and its value, e.g. tcp and the two bytes of port 4001.
struct Component {
  int code;
  std::string_view name;
  base::Bytes value;

  // The value as it appears in text ("4001", "12D3KooW…", "/tmp/sock");
  // empty for protocols without a value and for values not valid for code.
  std::string ValueText() const;
  bool operator==(const Component&) const = default;
};

// A multiaddr, always valid: every constructor checks what it is given.
// The empty multiaddr (no components) is a value like any other; its text is
// "" and its bytes are empty.
class Multiaddr {
 public:
  Multiaddr() = default;

  // Text such as "/ip4/1.2.3.4/tcp/4001". It must begin with '/'; one
  // trailing '/' is ignored; "" and "/" are the empty multiaddr. "ipfs" is
  // read as "p2p". unix takes the rest of the text as its path, so it comes
  // last.
  static base::Result<Multiaddr> Parse(std::string_view text);
  // The binary form: for each component a varint code, then the value
  // (fixed size, or varint length and bytes). unix must come last.
  static base::Result<Multiaddr> FromBytes(base::ByteView bytes);

  // Canonical text, which Parse reads back to the same bytes: IPv6 as
  // RFC 5952, peer IDs in base58btc, certhash in base64url multibase.
  std::string ToString() const;
  const base::Bytes& bytes() const { return bytes_; }
  std::vector<Component> Components() const;
  bool empty() const { return bytes_.empty(); }

  // This address followed by inner. As in text, an address ending in a unix
  // path takes inner's text onto the end of the path.
  Multiaddr Encapsulate(const Multiaddr& inner) const;
  // This address without the last occurrence of suffix's components and
  // everything after it; unchanged when suffix does not occur or is empty.
  Multiaddr Decapsulate(const Multiaddr& suffix) const;
  // This address without its last component with that code and everything
  // after it; unchanged when there is none.
  Multiaddr DecapsulateCode(int code) const;

  bool HasProtocol(int code) const;
  // The text of the first component with that code ("" for protocols
  // without a value), or nullopt when there is none.
  std::optional<std::string> ValueForProtocol(int code) const;

  // Byte order.
  auto operator<=>(const Multiaddr&) const = default;

 private:
  explicit Multiaddr(base::Bytes bytes) : bytes_(std::move(bytes)) {}
  base::Bytes bytes_;
};

// The address without a trailing /p2p/<id>, and that id; the address as it is
// and nullopt when its last component is not p2p.
std::pair<Multiaddr, std::optional<PeerId>> SplitPeer(const Multiaddr& addr);

// A peer and the addresses it can be reached at, without /p2p/<id>.
struct AddrInfo {
  PeerId id;
  std::vector<Multiaddr> addrs;
  bool operator==(const AddrInfo&) const = default;
};

// /…/p2p/<id> as {id, [/…]}; a bare /p2p/<id> gives no addresses. Fails
// when the address does not end in p2p.
base::Result<AddrInfo> AddrInfoFromMultiaddr(const Multiaddr& addr);

// Groups addresses by their trailing peer ID, keeping the order in which
// peers and addresses first appear and dropping repeated addresses. Fails
// when any address does not end in p2p.
base::Result<std::vector<AddrInfo>> AddrInfosFromMultiaddrs(std::span<const Multiaddr> addrs);

}  // namespace p2p
