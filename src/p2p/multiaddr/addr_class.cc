/*
 * Classes an address by its first host component. IPv4 and IPv6 values are matched against prefix
 * tables; names are lowercased, then checked as IP literals, as localhost, as single labels and
 * against the non-public domains. ClassOf picks the component and the predicates compare its
 * result.
 */
#include "p2p/multiaddr/addr_class.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace p2p {
namespace {

// An IPv4 prefix: its base as a 32-bit value in IP4 order and its length in bits.
struct Block4 {
  uint32_t base;
  int bits;
};

constexpr uint32_t IP4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr Block4 kLoopback4 = {IP4(127, 0, 0, 0), 8};
constexpr Block4 kNonPublic4[] = {
    {IP4(0, 0, 0, 0), 8},      {IP4(10, 0, 0, 0), 8},       {IP4(100, 64, 0, 0), 10},  {IP4(169, 254, 0, 0), 16},
    {IP4(172, 16, 0, 0), 12},  {IP4(192, 0, 0, 0), 26},     {IP4(192, 0, 2, 0), 24},   {IP4(192, 88, 99, 0), 24},
    {IP4(192, 168, 0, 0), 16}, {IP4(198, 18, 0, 0), 15},    {IP4(198, 51, 100, 0), 24}, {IP4(203, 0, 113, 0), 24},
    {IP4(224, 0, 0, 0), 4},    {IP4(240, 0, 0, 0), 4},      {IP4(255, 255, 255, 255), 32},
};

struct Block6 {
  std::array<uint8_t, 16> base;
  int bits;
};

constexpr Block6 kMapped6 = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96};
// Only the top 3 bits count, so any first byte from 0x20 to 0x3f matches.
constexpr Block6 kGlobal6 = {{0x20}, 3};
constexpr Block6 kDocumentation6 = {{0x20, 0x01, 0x0d, 0xb8}, 32};
constexpr Block6 kMulticast6 = {{0xff}, 8};
constexpr Block6 kNAT64[] = {{{0, 0x64, 0xff, 0x9b}, 96}, {{0, 0x64, 0xff, 0x9b, 0, 1}, 48}};
constexpr std::array<uint8_t, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Special-use (RFC 6761, 6762, 7686, 8375, 9476) and private-use domains and
// the documentation domains: names under them do not lead to the public
// Internet, or not anywhere useful.
constexpr std::string_view kNonPublicDomains[] = {
    "local",   "test",    "invalid", "example",     "alt",         "onion",       "home.arpa", "internal",
    "lan",     "home",    "corp",    "private",     "intranet",    "localdomain", "example.com", "example.net",
    "example.org",
};

bool InBlock(uint32_t addr, Block4 block) {
  const uint32_t mask = block.bits == 0 ? 0 : ~uint32_t{0} << (32 - block.bits);
  return (addr & mask) == block.base;
}

// Compares whole bytes, then the top bits of the next byte: for 2000::/3, whole is 0, rest is 3
// and the mask is 0xE0, so a first byte of 0x26 matches and 0x40 does not. addr must hold at least
// 16 bytes.
bool InBlock(base::ByteView addr, const Block6& block) {
  const int whole = block.bits / 8;
  if (!std::equal(addr.begin(), addr.begin() + whole, block.base.begin())) return false;
  const int rest = block.bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (addr[static_cast<size_t>(whole)] & mask) == block.base[static_cast<size_t>(whole)];
}

AddrClass ClassOfIP4(base::ByteView b) {
  const uint32_t addr = IP4(b[0], b[1], b[2], b[3]);
  if (InBlock(addr, kLoopback4)) return AddrClass::kLoopback;
  for (const Block4& block : kNonPublic4) {
    if (InBlock(addr, block)) return AddrClass::kPrivate;
  }
  return AddrClass::kPublic;
}

AddrClass ClassOfIP6(base::ByteView addr) {
  if (std::equal(addr.begin(), addr.end(), kLoopback6.begin())) return AddrClass::kLoopback;
  if (InBlock(addr, kMapped6)) return ClassOfIP4(addr.subspan(12));
  // The NAT64 prefixes lie outside 2000::/3, so they must match before the global test.
  for (const Block6& block : kNAT64) {
    if (InBlock(addr, block)) return AddrClass::kPublic;
  }
  if (InBlock(addr, kGlobal6) && !InBlock(addr, kDocumentation6) && !InBlock(addr, kMulticast6)) {
    return AddrClass::kPublic;
  }
  return AddrClass::kPrivate;
}

// A match must end on a label boundary: "api.localhost" is under "localhost" because the character
// before the suffix is '.', but "x.mylocal" is not under "local".
bool IsUnder(std::string_view name, std::string_view domain) {
  return name == domain || (name.size() > domain.size() && name.ends_with(domain) &&
                            name[name.size() - domain.size() - 1] == '.');
}

AddrClass ClassOfName(std::string_view value) {
  // Lowercases ASCII letters and drops one trailing dot, so "LOCALHOST." compares as "localhost".
  std::string name(value);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (name.ends_with('.')) name.pop_back();
  // Large enough for either address family.
  uint8_t ip[16];
  if (inet_pton(AF_INET, name.c_str(), ip) == 1) return ClassOfIP4({ip, 4});
  if (inet_pton(AF_INET6, name.c_str(), ip) == 1) return ClassOfIP6({ip, 16});
  if (IsUnder(name, "localhost")) return AddrClass::kLoopback;
  // A name without a dot, an empty one included, counts as private.
  if (name.find('.') == name.npos) return AddrClass::kPrivate;
  for (const std::string_view domain : kNonPublicDomains) {
    if (IsUnder(name, domain)) return AddrClass::kPrivate;
  }
  return AddrClass::kPublic;
}

}  // namespace

AddrClass ClassOf(const Multiaddr& addr) {
  // Components other than ip4, ip6 and the dns kinds are skipped, so a leading /p2p or /tcp does
  // not decide; with no host component the result is private.
  for (const Component& c : addr.Components()) {
    switch (c.code) {
      case kIP4: return ClassOfIP4(c.value);
      case kIP6: return ClassOfIP6(c.value);
      case kDNS:
      case kDNS4:
      case kDNS6:
      case kDNSAddr: return ClassOfName(base::AsChars(c.value));
      default: break;
    }
  }
  return AddrClass::kPrivate;
}

bool IsLoopback(const Multiaddr& addr) { return ClassOf(addr) == AddrClass::kLoopback; }
bool IsPrivate(const Multiaddr& addr) { return ClassOf(addr) == AddrClass::kPrivate; }
bool IsPublic(const Multiaddr& addr) { return ClassOf(addr) == AddrClass::kPublic; }

// Only the first ip4 or ip6 component counts, and it is unspecified when all its bytes are zero.
bool IsUnspecified(const Multiaddr& addr) {
  for (const Component& c : addr.Components()) {
    if (c.code == kIP4 || c.code == kIP6) {
      return std::all_of(c.value.begin(), c.value.end(), [](uint8_t b) { return b == 0; });
    }
  }
  return false;
}

}  // namespace p2p
