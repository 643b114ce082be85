/*
 * Checks Multiaddr's text and byte forms and the helpers built on them against fixed examples.
 * Each test parses or decodes its input, then compares canonical text, bytes or error messages.
 * Round-trip cases check that Parse, ToString and FromBytes agree with one another. Refusal cases
 * match error messages by substring, so rewording an error breaks them. Later tests build
 * addresses with MA and cover component access, encapsulation, byte ordering, and grouping
 * addresses by peer; the only shared state is the constant peer IDs and certhash text.
 */
#include "p2p/multiaddr/multiaddr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "base/quote.h"

namespace p2p {

// Lets gtest print a failing Multiaddr as its quoted text rather than raw bytes. It sits in
// namespace p2p, outside the anonymous namespace, so argument-dependent lookup finds it.
void PrintTo(const Multiaddr& addr, std::ostream* os) { *os << '"' << addr.ToString() << '"'; }

namespace {

using base::HexDecode;
using base::HexEncode;
using ::testing::HasSubstr;

// The cases below expect ToString to write each of these back unchanged, whether it is a 12D3KooW
// or a Qm form.
const std::string kPeerA = "12D3KooWJ1TsijH7H5F74hfAD5XishQz3sxrmAtVY37GtNd9CqYf";
const std::string kPeerB = "12D3KooWDpJ7As7BWAwRMfu1VU2WCqNjvq387JEYKDBj4kx6nXTN";
const std::string kPeerQm = "QmcgpsyWgH8Y8ajJz1Cu72KnS5uo2Aa2LpzU7kinSupNKC";
// sha2-256 multihash of "torv" in base64url multibase.
const std::string kCertHash = "uEiA23wwKA6rRBqyr1xYEbANDbVXr5ng1t3DGf8SoAj5frw";

// Parses text that the test expects to be valid. A failure is recorded with its message, and the
// test goes on with the empty multiaddr, so a bad literal shows up as a failed expectation rather
// than a crash. Tests where failure is the point call Parse directly.
Multiaddr MA(const std::string& text) {
  auto addr = Multiaddr::Parse(text);
  EXPECT_TRUE(addr.ok()) << text << ": " << addr.error().Message();
  return addr.ok() ? *addr : Multiaddr();
}

// Dereferences without checking, so use it only for IDs known to parse.
PeerId Peer(const std::string& text) { return *PeerId::Parse(text); }

// Every text here must already be canonical, because each case is checked four ways: text to
// bytes, bytes back to text, bytes to an equal Multiaddr, and text unchanged by Parse followed by
// ToString. Ports appear as two big-endian bytes, so udp 1234 shows as 04d2 (4·256 + 210).
TEST(Multiaddr, CanonicalTextAndBytesConvertBothWays) {
  const struct {
    std::string text;
    std::string hex;
  } cases[] = {
      {"/ip4/127.0.0.1/udp/1234", "047f000001910204d2"},
      {"/ip4/192.0.2.42/tcp/443", "04c000022a0601bb"},
      {"/ip4/127.0.0.1/tcp/4001/p2p/" + kPeerQm,
       "047f000001060fa1a503221220d52ebb89d85b02a284948203a62ff28389c57c9f42beec4ec20db76a68911c0b"},
      {"/ip6/::1/tcp/80", "2900000000000000000000000000000001060050"},
      {"/dns4/example.com/tcp/443/wss", "360b6578616d706c652e636f6d0601bbde03"},
      {"/ip4/1.2.3.4/udp/4001/quic-v1/webtransport/certhash/" + kCertHash,
       "040102030491020fa1cd03d103d20322122036df0c0a03aad106acabd716046c03436d55ebe67835b770c67fc4a8023e5faf"},
      {"/unix/a/b/c", "9003062f612f622f63"},
      {"/ip4/1.2.3.4/tcp/1/p2p/" + kPeerA + "/p2p-circuit/p2p/" + kPeerB,
       "0401020304060001a5032600240801122079b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664a202a503"
       "260024080112203b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29"},
      {"/ip6zone/eth0/ip6/fe80::1/udp/1234/quic", "2a046574683029fe800000000000000000000000000001910204d2cc03"},
      {"/dnsaddr/bootstrap.libp2p.io", "3813626f6f7473747261702e6c69627032702e696f"},
      {"/dns6/a.b/tcp/1/tls/sni/a.b/http", "3703612e62060001c003c10303612e62e003"},
      {"/dns/x.y/tcp/0/noise/ws/https", "3503782e79060000c603dd03bb03"},
      {"/ip4/0.0.0.0/udp/65535/webrtc-direct/webrtc/p2p-webrtc-direct", "04000000009102ffff980299029402"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Tags every failure in this iteration with the case's text, since one pass makes several
    // checks.
    SCOPED_TRACE(c.text);
    auto parsed = Multiaddr::Parse(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    EXPECT_EQ(HexEncode(parsed->bytes()), c.hex);
    EXPECT_EQ(parsed->ToString(), c.text);
    // HexDecode is dereferenced without a check; every hex literal above has even length.
    auto decoded = Multiaddr::FromBytes(*HexDecode(c.hex));
    ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
    EXPECT_EQ(*decoded, *parsed);
    EXPECT_EQ(decoded->ToString(), c.text);
  }
}

// Non-canonical spellings must parse, print as the out text, and reparse from that text to equal
// bytes. Cases cover the trailing slash, the ipfs alias, a peer ID given as a CID, IPv6 zero
// compression, certhash in other multibase prefixes, and unix paths, which are kept exactly as
// written.
TEST(Multiaddr, OtherWritingsParseToTheCanonicalText) {
  const std::string cid_a = "bafzaajaiaejca6nvkyxi7zsu7fahrmis5cuyxj4qd6ctvzuvx3l6by4rbowqjfte";
  const struct {
    std::string in, out;
  } cases[] = {
      {"/", ""},
      {"/ip4/1.2.3.4/tcp/1/", "/ip4/1.2.3.4/tcp/1"},
      {"/ipfs/" + kPeerQm, "/p2p/" + kPeerQm},
      {"/p2p/" + cid_a, "/p2p/" + kPeerA},
      {"/ip6/0:0:0:0:0:0:0:1", "/ip6/::1"},
      {"/ip6/::", "/ip6/::"},
      {"/ip6/2001:DB8:0:0:0:0:0:0001", "/ip6/2001:db8::1"},
      {"/ip6/1:0:0:1:0:0:0:1", "/ip6/1:0:0:1::1"},   // the longest run of zeros
      {"/ip6/1:0:0:1:0:0:1:1", "/ip6/1::1:0:0:1:1"},  // the first of equal runs
      {"/ip6/1:0:1:1:1:1:1:1", "/ip6/1:0:1:1:1:1:1:1"},  // never a single group
      {"/ip6/1:2:3:4:5:6:7:0", "/ip6/1:2:3:4:5:6:7:0"},
      {"/ip6/::3:4", "/ip6/::3:4"},                   // not a dotted quad
      {"/ip6/::ffff:0102:0304", "/ip6/::ffff:1.2.3.4"},  // IPv4-mapped is
      {"/ip6/::1:2:3:4:5:6:7", "/ip6/0:1:2:3:4:5:6:7"},
      {"/certhash/zQmS2qzKiYV1teN5YGzTc2C2LXMUcRZ6WzPxxXv4ZsH8kyU", "/certhash/" + kCertHash},
      {"/certhash/bciqdnxymbib2vuigvsv5ofqenqbug3kv5pthqnnxoddh7rfiai7f7ly", "/certhash/" + kCertHash},
      {"/certhash/f122036df0c0a03aad106acabd716046c03436d55ebe67835b770c67fc4a8023e5faf", "/certhash/" + kCertHash},
      {"/certhash/mEiA23wwKA6rRBqyr1xYEbANDbVXr5ng1t3DGf8SoAj5frw", "/certhash/" + kCertHash},
      {"/unix/tmp/torv.sock/", "/unix/tmp/torv.sock/"},  // a path keeps its every character
      {"/unix//x/tcp/1", "/unix//x/tcp/1"},
  };
  for (const auto& c : cases) {
    auto parsed = Multiaddr::Parse(c.in);
    ASSERT_TRUE(parsed.ok()) << c.in << ": " << parsed.error().Message();
    EXPECT_EQ(parsed->ToString(), c.out) << c.in;
    EXPECT_EQ(MA(c.out), *parsed) << c.in;
  }
}

TEST(Multiaddr, RefusesBadText) {
  // 256 bytes, one over the 255-byte limit on names.
  const std::string long_name(256, 'a');
  std::string many;
  // kMaxComponents + 1 components without values, one over the limit.
  for (size_t i = 0; i <= kMaxComponents; ++i) many += "/quic";
  std::string bulky;
  // A 250-byte dns name encodes to 253 bytes, so five take 1265 bytes, over the byte limit. The
  // text is only 1275 characters, so the byte limit fails rather than the text limit.
  for (int i = 0; i < 5; ++i) bulky += "/dns/" + std::string(250, 'a');
  // The NUL case needs the explicit length 19, because the literal would otherwise end at the NUL;
  // the expected message shows the NUL escaped. The last case is 4097 characters, one over
  // kMaxMultiaddrText.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"ip4/1.2.3.4", "multiaddr \"ip4/1.2.3.4\" does not begin with \"/\""},
      {"/foo/1", "unknown protocol \"foo\""},
      {"/ip4/1.2.3.4/TCP/1", "unknown protocol \"TCP\""},
      {"//", "empty protocol name"},
      {"/ip4/1.2.3.4//tcp/1", "empty protocol name"},
      {"/tcp", "missing value for protocol tcp"},
      {"/ip4/1.2.3.4/tcp/", "missing value for protocol tcp"},
      {"/unix", "missing value for protocol unix"},
      {"/unix/", "missing value for protocol unix"},
      {"/tcp/x", "invalid value \"x\" for protocol tcp"},
      {"/tcp//", "invalid value \"\" for protocol tcp"},
      {"/tcp/65536", "invalid value \"65536\" for protocol tcp"},
      {"/udp/-1", "invalid value \"-1\" for protocol udp"},
      {"/udp/+1", "invalid value \"+1\" for protocol udp"},
      {"/udp/01", "invalid value \"01\" for protocol udp"},
      {"/udp/ 1", "invalid value \" 1\" for protocol udp"},
      {"/udp/100000", "invalid value \"100000\" for protocol udp"},
      {"/ip4/1.2.3", "invalid value \"1.2.3\" for protocol ip4"},
      {"/ip4/256.0.0.1", "invalid value \"256.0.0.1\" for protocol ip4"},
      {"/ip4/01.2.3.4", "invalid value \"01.2.3.4\" for protocol ip4"},
      {std::string("/ip4/1.2.3.4\0/tcp/1", 19), "invalid value \"1.2.3.4\\x00\" for protocol ip4"},
      {"/ip4/::1", "invalid value \"::1\" for protocol ip4"},
      {"/ip6/1.2.3.4", "invalid value \"1.2.3.4\" for protocol ip6"},
      {"/ip6/fe80::1%eth0", "invalid value \"fe80::1%eth0\" for protocol ip6"},
      {"/ip6/1::2::3", "invalid value \"1::2::3\" for protocol ip6"},
      {"/dns4/a b", "invalid value \"a b\" for protocol dns4: contains a space"},
      {"/dns/a\x01", "invalid value \"a\\x01\" for protocol dns: contains a control or invisible character"},
      {"/dnsaddr/\xff", "invalid value \"\\xff\" for protocol dnsaddr: not valid UTF-8"},
      {"/sni/" + long_name, "for protocol sni: longer than 255 bytes"},
      {"/p2p/hello", "invalid value \"hello\" for protocol p2p: peer id"},
      {"/p2p/12D3KooW", "invalid value \"12D3KooW\" for protocol p2p: peer id"},
      {"/certhash/xabc", "invalid value \"xabc\" for protocol certhash: unsupported multibase prefix \"x\""},
      {"/certhash/uAA", "for protocol certhash: multihash length"},
      {"/certhash/uEiA", "for protocol certhash: multihash length does not match its digest"},
      {"/certhash/uEiA23wwKA6rRBqyr1xYEbANDbVXr5ng1t3DGf8SoAj5frx", "base64 trailing bits are not zero"},
      {"/certhash/u!", "invalid base64 character"},
      {many, "more than 64 components"},
      {bulky, "multiaddr longer than 1024 bytes"},
      {"/" + std::string(kMaxMultiaddrText, 'a'), "multiaddr text longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    auto parsed = Multiaddr::Parse(c.text);
    // The streamed message is evaluated only when the assertion fails, which is exactly when
    // parsed holds a value.
    ASSERT_FALSE(parsed.ok()) << base::Quote(c.text) << " gave " << parsed->ToString();
    EXPECT_THAT(parsed.error().Message(), HasSubstr(c.error)) << base::Quote(c.text);
  }
}

TEST(Multiaddr, RefusesBadBytes) {
  std::string many;
  // cc03 is the two-byte varint of kQUIC: 0x4C + 3·128 = 460. Sixty-five copies are one over
  // kMaxComponents.
  for (size_t i = 0; i <= kMaxComponents; ++i) many += "cc03";
  // 8000 encodes zero in two bytes, which FromBytes refuses as not minimal. The last case is the
  // two code bytes plus 2·1024 − 2 hex zeros, that is 1022 bytes, for 1024 in all.
  const struct {
    std::string hex;
    std::string error;
  } cases[] = {
      {"047f0000", "truncated value for protocol ip4"},
      {"29" + std::string(30, '0'), "truncated value for protocol ip6"},
      {"04010203040600", "truncated value for protocol tcp"},
      {"ff", "protocol code: truncated varint"},
      {"8000", "protocol code: varint not minimally encoded"},
      {"e707", "unknown protocol code 999"},
      {"2b18", "unknown protocol code 43"},
      {"ffffffffffffffff7f", "unknown protocol code"},
      {"36", "value length for protocol dns4: truncated varint"},
      {"36056162", "truncated value for protocol dns4"},
      {"36ffffffffffffffff7f", "truncated value for protocol dns4"},
      {"3600", "invalid value for protocol dns4: empty"},
      {"3603612f62", "invalid value for protocol dns4: contains \"/\""},
      {"2a0265ff", "invalid value for protocol ip6zone: not valid UTF-8"},
      {"a503030a0102", "invalid value for protocol p2p: peer id: unsupported multihash code 10"},
      {"a50300", "invalid value for protocol p2p: peer id"},
      {"d203021201", "invalid value for protocol certhash: multihash length does not match its digest"},
      {"d20300", "invalid value for protocol certhash: multihash code"},
      {"9003012f", "invalid value for protocol unix: not an absolute path"},
      {"900302612f", "invalid value for protocol unix: not an absolute path"},
      {"9003022f61cc03", "protocol unix must come last"},
      {many, "more than 64 components"},
      {"cc03" + std::string(2 * kMaxMultiaddrBytes - 2, '0'), "multiaddr longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    auto bytes = HexDecode(c.hex);
    ASSERT_TRUE(bytes.ok()) << c.hex;
    auto decoded = Multiaddr::FromBytes(*bytes);
    ASSERT_FALSE(decoded.ok()) << c.hex << " gave " << decoded->ToString();
    EXPECT_THAT(decoded.error().Message(), HasSubstr(c.error)) << c.hex;
  }
}

// Addresses exactly at each limit must be accepted; paired with the refusals above, this places
// both limits precisely.
TEST(Multiaddr, LimitsAdmitAddressesRightAtThem) {
  std::string busy;
  // Exactly kMaxComponents components, one fewer than the refused case.
  for (size_t i = 0; i < kMaxComponents; ++i) busy += "/quic";
  EXPECT_EQ(MA(busy).Components().size(), kMaxComponents);
  // A dns component with a 255-byte name takes 258 bytes, with 247 bytes 250.
  std::string full;
  // Three 258-byte components and one of 250 make 3·258 + 250 = 1024 bytes, exactly
  // kMaxMultiaddrBytes.
  for (int i = 0; i < 3; ++i) full += "/dns/" + std::string(255, 'a');
  full += "/dns/" + std::string(247, 'b');
  const Multiaddr addr = MA(full);
  EXPECT_EQ(addr.bytes().size(), kMaxMultiaddrBytes);
  // FromBytes applies the same byte limit, so it must accept this result too.
  EXPECT_TRUE(Multiaddr::FromBytes(addr.bytes()).ok());
}

TEST(Multiaddr, ComponentsAndValues) {
  const Multiaddr addr =
      MA("/ip6zone/eth0/ip6/fe80::1/udp/4001/quic-v1/p2p/" + kPeerA + "/p2p-circuit/p2p/" + kPeerB);
  const auto components = addr.Components();
  ASSERT_EQ(components.size(), 7u);
  const struct {
    int code;
    std::string name, text;
  } want[] = {{kIP6Zone, "ip6zone", "eth0"}, {kIP6, "ip6", "fe80::1"}, {kUDP, "udp", "4001"}, {kQUICV1, "quic-v1", ""},
              {kP2P, "p2p", kPeerA},          {kP2PCircuit, "p2p-circuit", ""}, {kP2P, "p2p", kPeerB}};
  for (size_t i = 0; i < components.size(); ++i) {
    EXPECT_EQ(components[i].code, want[i].code) << i;
    EXPECT_EQ(components[i].name, want[i].name) << i;
    EXPECT_EQ(components[i].ValueText(), want[i].text) << i;
  }
  // A port is stored as two big-endian bytes: 0x0F·256 + 0xA1 = 4001.
  EXPECT_EQ(components[2].value, (base::Bytes{0x0f, 0xa1}));
  // The p2p value holds the peer ID's bytes, not its text.
  EXPECT_EQ(components[4].value, Peer(kPeerA).bytes());
  // The unix path's leading '/' belongs to the value, not to the separator.
  EXPECT_EQ(MA("/unix/run/torv.sock").Components()[0].ValueText(), "/run/torv.sock");
  // ValueText returns "" instead of failing when the value has the wrong size for its code, or
  // when the code is unknown.
  EXPECT_EQ((Component{kTCP, "tcp", {1, 2, 3}}.ValueText()), "");
  EXPECT_EQ((Component{12345, "x", {}}.ValueText()), "");

  EXPECT_EQ(addr.ValueForProtocol(kUDP), "4001");
  EXPECT_EQ(addr.ValueForProtocol(kQUICV1), "");
  EXPECT_EQ(addr.ValueForProtocol(kP2P), kPeerA);  // the first one
  EXPECT_EQ(addr.ValueForProtocol(kTCP), std::nullopt);
  EXPECT_TRUE(addr.HasProtocol(kP2PCircuit));
  EXPECT_FALSE(addr.HasProtocol(kTCP));
  // The empty multiaddr has no components, so lookups on it find nothing.
  EXPECT_FALSE(Multiaddr().HasProtocol(kIP4));
  EXPECT_TRUE(Multiaddr().Components().empty());
}

TEST(Multiaddr, EncapsulateAndDecapsulate) {
  const std::string relay = "/ip4/1.2.3.4/tcp/1/p2p/" + kPeerA + "/p2p-circuit/p2p/" + kPeerB;
  const struct {
    std::string addr, suffix, want;
  } decap[] = {
      {"/ip4/1.2.3.4/tcp/1/ws/tcp/1/ws", "/tcp/1", "/ip4/1.2.3.4/tcp/1/ws"},  // the last occurrence
      {"/ip4/1.2.3.4/tcp/1/ws/tcp/1/ws", "/tcp/1/ws", "/ip4/1.2.3.4/tcp/1/ws"},
      {"/ip4/1.2.3.4/tcp/1/ws", "/ip4/1.2.3.4", ""},
      {"/ip4/1.2.3.4/tcp/1", "/ip4/1.2.3.4/tcp/1", ""},
      {"/ip4/1.2.3.4/tcp/1", "/tcp/2", "/ip4/1.2.3.4/tcp/1"},
      {"/ip4/1.2.3.4/tcp/1", "/tcp/1/ws", "/ip4/1.2.3.4/tcp/1"},
      {"/ip4/1.2.3.4/tcp/1", "", "/ip4/1.2.3.4/tcp/1"},
      {"", "/tcp/1", ""},
      // The bytes of /tcp/80 (06 00 50) lie inside the address value 1.6.0.80.
      {"/ip4/1.6.0.80", "/tcp/80", "/ip4/1.6.0.80"},
      {relay, "/p2p-circuit", "/ip4/1.2.3.4/tcp/1/p2p/" + kPeerA},
  };
  // Matching is by whole components and picks the last occurrence. A suffix that starts at the
  // first component leaves the empty multiaddr.
  for (const auto& c : decap) {
    EXPECT_EQ(MA(c.addr).Decapsulate(MA(c.suffix)).ToString(), c.want) << c.addr << " - " << c.suffix;
  }

  const struct {
    int code;
    std::string want;
  } by_code[] = {
      {kP2P, "/ip4/1.2.3.4/tcp/1/p2p/" + kPeerA + "/p2p-circuit"},
      {kP2PCircuit, "/ip4/1.2.3.4/tcp/1/p2p/" + kPeerA},
      {kIP4, ""},
      {kUDP, relay},
  };
  // Each cut is at the last component with the code. kP2P removes only the second p2p, kIP4 is the
  // first component and leaves nothing, and kUDP is absent, so the relay address stays whole.
  for (const auto& c : by_code) EXPECT_EQ(MA(relay).DecapsulateCode(c.code).ToString(), c.want) << c.code;

  const Multiaddr base = MA("/ip4/1.2.3.4/tcp/1");
  const Multiaddr peer = MA("/p2p/" + kPeerA);
  EXPECT_EQ(base.Encapsulate(peer).ToString(), "/ip4/1.2.3.4/tcp/1/p2p/" + kPeerA);
  // Decapsulating the suffix that was just encapsulated gives back the original.
  EXPECT_EQ(base.Encapsulate(peer).Decapsulate(peer), base);
  // The empty multiaddr is an identity for Encapsulate on either side.
  EXPECT_EQ(base.Encapsulate(Multiaddr()), base);
  EXPECT_EQ(Multiaddr().Encapsulate(base), base);

  // A unix path runs to the end, so what follows joins the path, as in text.
  const Multiaddr unix = MA("/unix/tmp/sock").Encapsulate(peer);
  // The p2p text becomes part of the unix path, so the result is one unix component with no p2p.
  // Its bytes still pass FromBytes because unix is still last.
  EXPECT_EQ(unix.ToString(), "/unix/tmp/sock/p2p/" + kPeerA);
  EXPECT_EQ(unix, MA(unix.ToString()));
  EXPECT_FALSE(unix.HasProtocol(kP2P));
  EXPECT_TRUE(Multiaddr::FromBytes(unix.bytes()).ok());
}

TEST(Multiaddr, OrdersByBytes) {
  std::vector<Multiaddr> addrs = {MA("/ip4/1.2.3.4/tcp/2"), MA("/ip6/::1"), MA("/ip4/1.2.3.4/tcp/1"), MA("")};
  std::sort(addrs.begin(), addrs.end());
  std::vector<std::string> texts;
  for (const auto& a : addrs) texts.push_back(a.ToString());
  // The empty multiaddr sorts first because it is a prefix of every other. ip4 sorts before ip6
  // because its first code byte is 4 against 41, and the ports 1 and 2 compare by their big-endian
  // bytes.
  EXPECT_THAT(texts, ::testing::ElementsAre("", "/ip4/1.2.3.4/tcp/1", "/ip4/1.2.3.4/tcp/2", "/ip6/::1"));
}

// Only a p2p in last place is split off. relayed contains a p2p but ends in p2p-circuit, so it is
// returned whole with no ID.
TEST(SplitPeer, SeparatesATrailingPeerId) {
  const std::string relayed = "/ip4/1.2.3.4/tcp/1/p2p/" + kPeerA + "/p2p-circuit";
  const struct {
    std::string addr, rest;
    std::optional<std::string> id;
  } cases[] = {
      {"/ip4/1.2.3.4/tcp/1/p2p/" + kPeerA, "/ip4/1.2.3.4/tcp/1", kPeerA},
      {"/p2p/" + kPeerQm, "", kPeerQm},
      {relayed + "/p2p/" + kPeerB, relayed, kPeerB},
      {relayed, relayed, std::nullopt},
      {"/ip4/1.2.3.4/tcp/1", "/ip4/1.2.3.4/tcp/1", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto [rest, id] = SplitPeer(MA(c.addr));
    EXPECT_EQ(rest.ToString(), c.rest) << c.addr;
    // PeerIds are compared through their text, so a mismatch prints readably.
    EXPECT_EQ(id ? std::optional(id->ToString()) : std::nullopt, c.id) << c.addr;
  }
}

TEST(AddrInfo, FromOneAddress) {
  auto info = AddrInfoFromMultiaddr(MA("/ip4/1.2.3.4/tcp/1/p2p/" + kPeerA));
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(*info, (AddrInfo{Peer(kPeerA), {MA("/ip4/1.2.3.4/tcp/1")}}));

  auto bare = AddrInfoFromMultiaddr(MA("/p2p/" + kPeerA));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(*bare, (AddrInfo{Peer(kPeerA), {}}));

  // These addresses are refused: one with no p2p, one where p2p is not last, and the empty one.
  // The message quotes the address.
  for (const std::string& text : {std::string("/ip4/1.2.3.4/tcp/1"), "/p2p/" + kPeerA + "/p2p-circuit", std::string()}) {
    auto refused = AddrInfoFromMultiaddr(MA(text));
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_EQ(refused.error().Message(), "multiaddr " + base::Quote(text) + " does not end in /p2p/<peer id>");
  }
}

// B comes first because its address appears first, and the repeated B address is dropped. Bare
// /p2p addresses add a peer but no address. Qm stays after A because A first appears at index 1,
// before Qm at index 4.
TEST(AddrInfo, GroupsAddressesByPeerInFirstSeenOrder) {
  const std::string a = "/p2p/" + kPeerA, b = "/p2p/" + kPeerB, q = "/p2p/" + kPeerQm;
  const std::vector<Multiaddr> addrs = {
      MA("/ip4/1.1.1.1/tcp/1" + b), MA("/ip4/2.2.2.2/tcp/2" + a), MA("/ip6/::1/tcp/3" + b),
      MA("/ip4/1.1.1.1/tcp/1" + b),  // repeated
      MA(q),                        MA("/ip4/2.2.2.2/tcp/2" + q), MA(a),
  };
  auto infos = AddrInfosFromMultiaddrs(addrs);
  ASSERT_TRUE(infos.ok()) << infos.error().Message();
  EXPECT_THAT(*infos, ::testing::ElementsAre(
                          AddrInfo{Peer(kPeerB), {MA("/ip4/1.1.1.1/tcp/1"), MA("/ip6/::1/tcp/3")}},
                          AddrInfo{Peer(kPeerA), {MA("/ip4/2.2.2.2/tcp/2")}},
                          AddrInfo{Peer(kPeerQm), {MA("/ip4/2.2.2.2/tcp/2")}}));

  // An empty input gives an empty success.
  EXPECT_TRUE(AddrInfosFromMultiaddrs({}).value().empty());
  const std::vector<Multiaddr> mixed = {MA("/ip4/1.1.1.1/tcp/1" + a), MA("/ip4/1.1.1.1/tcp/2")};
  // One address without a trailing p2p fails the whole call, even though the other is valid.
  auto refused = AddrInfosFromMultiaddrs(mixed);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().Message(), HasSubstr("\"/ip4/1.1.1.1/tcp/2\" does not end in /p2p/<peer id>"));
}

}  // namespace
}  // namespace p2p
