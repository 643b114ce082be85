/*
 * Table tests that parse multiaddr texts and check ClassOf and the three predicates at the edges
 * of each IPv4 and IPv6 block, on name rules and on which component decides, plus IsUnspecified.
 */
#include "p2p/multiaddr/addr_class.h"

#include <gtest/gtest.h>

namespace p2p {
namespace {

constexpr AddrClass kLoop = AddrClass::kLoopback;
constexpr AddrClass kPriv = AddrClass::kPrivate;
constexpr AddrClass kPub = AddrClass::kPublic;

// Readable class names for failure messages; "?" only for a value outside the enum.
const char* Name(AddrClass c) {
  switch (c) {
    case AddrClass::kLoopback: return "loopback";
    case AddrClass::kPrivate: return "private";
    case AddrClass::kPublic: return "public";
  }
  return "?";
}

struct Case {
  const char* addr;
  AddrClass want;
};

// Besides ClassOf, checks that exactly the matching one of IsLoopback, IsPrivate and IsPublic
// holds. A text that fails to parse ends the running test.
void ExpectClasses(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto addr = Multiaddr::Parse(c.addr);
    ASSERT_TRUE(addr.ok()) << c.addr << ": " << addr.error().Message();
    const AddrClass got = ClassOf(*addr);
    EXPECT_EQ(got, c.want) << c.addr << " is " << Name(got) << ", want " << Name(c.want);
    EXPECT_EQ(IsLoopback(*addr), c.want == kLoop) << c.addr;
    EXPECT_EQ(IsPrivate(*addr), c.want == kPriv) << c.addr;
    EXPECT_EQ(IsPublic(*addr), c.want == kPub) << c.addr;
  }
}

// Each non-public block with the addresses just outside it on both sides.
TEST(AddrClass, IPv4Blocks) {
  ExpectClasses({
      {"/ip4/0.0.0.0", kPriv},           {"/ip4/0.255.255.255", kPriv},     {"/ip4/1.0.0.0", kPub},
      {"/ip4/9.255.255.255", kPub},      {"/ip4/10.0.0.0", kPriv},          {"/ip4/10.255.255.255", kPriv},
      {"/ip4/11.0.0.0", kPub},           {"/ip4/100.63.255.255", kPub},     {"/ip4/100.64.0.0", kPriv},
      {"/ip4/100.127.255.255", kPriv},   {"/ip4/100.128.0.0", kPub},        {"/ip4/126.255.255.255", kPub},
      {"/ip4/127.0.0.0", kLoop},         {"/ip4/127.0.0.1", kLoop},         {"/ip4/127.255.255.255", kLoop},
      {"/ip4/128.0.0.0", kPub},          {"/ip4/169.253.255.255", kPub},    {"/ip4/169.254.0.0", kPriv},
      {"/ip4/169.254.255.255", kPriv},   {"/ip4/169.255.0.0", kPub},        {"/ip4/172.15.255.255", kPub},
      {"/ip4/172.16.0.0", kPriv},        {"/ip4/172.31.255.255", kPriv},    {"/ip4/172.32.0.0", kPub},
      {"/ip4/191.255.255.255", kPub},    {"/ip4/192.0.0.0", kPriv},         {"/ip4/192.0.0.63", kPriv},
      {"/ip4/192.0.0.64", kPub},         {"/ip4/192.0.1.255", kPub},        {"/ip4/192.0.2.0", kPriv},
      {"/ip4/192.0.2.255", kPriv},       {"/ip4/192.0.3.0", kPub},          {"/ip4/192.88.98.255", kPub},
      {"/ip4/192.88.99.0", kPriv},       {"/ip4/192.88.99.255", kPriv},     {"/ip4/192.88.100.0", kPub},
      {"/ip4/192.167.255.255", kPub},    {"/ip4/192.168.0.0", kPriv},       {"/ip4/192.168.255.255", kPriv},
      {"/ip4/192.169.0.0", kPub},        {"/ip4/198.17.255.255", kPub},     {"/ip4/198.18.0.0", kPriv},
      {"/ip4/198.19.255.255", kPriv},    {"/ip4/198.20.0.0", kPub},         {"/ip4/198.51.99.255", kPub},
      {"/ip4/198.51.100.0", kPriv},      {"/ip4/198.51.100.255", kPriv},    {"/ip4/198.51.101.0", kPub},
      {"/ip4/203.0.112.255", kPub},      {"/ip4/203.0.113.0", kPriv},       {"/ip4/203.0.113.255", kPriv},
      {"/ip4/203.0.114.0", kPub},        {"/ip4/223.255.255.255", kPub},    {"/ip4/224.0.0.0", kPriv},
      {"/ip4/239.255.255.255", kPriv},   {"/ip4/240.0.0.0", kPriv},         {"/ip4/255.255.255.254", kPriv},
      {"/ip4/255.255.255.255", kPriv},   {"/ip4/8.8.8.8/tcp/53", kPub},
  });
}

TEST(AddrClass, IPv6Blocks) {
  ExpectClasses({
      {"/ip6/::", kPriv},
      {"/ip6/::1", kLoop},
      {"/ip6/::2", kPriv},
      {"/ip6/1fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kPriv},
      {"/ip6/2000::", kPub},
      {"/ip6/2606:4700::1111", kPub},
      {"/ip6/3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kPub},
      {"/ip6/4000::", kPriv},
      {"/ip6/2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", kPub},
      {"/ip6/2001:db8::", kPriv},
      {"/ip6/2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", kPriv},
      {"/ip6/2001:db9::", kPub},
      {"/ip6/fc00::1", kPriv},
      {"/ip6/fdff:ffff::1", kPriv},
      {"/ip6/fe80::1", kPriv},
      {"/ip6zone/eth0/ip6/fe80::1/udp/1", kPriv},
      {"/ip6/ff02::1", kPriv},
      {"/ip6/ff0e::1", kPriv},
      {"/ip6/::ffff:127.0.0.1", kLoop},
      {"/ip6/::ffff:10.0.0.1", kPriv},
      {"/ip6/::ffff:8.8.8.8", kPub},
      {"/ip6/::fffe:8.8.8.8", kPriv},
      {"/ip6/64:ff9a:ffff:ffff:ffff:ffff:ffff:ffff", kPriv},
      {"/ip6/64:ff9b::808:808", kPub},
      {"/ip6/64:ff9b::ffff:ffff", kPub},
      {"/ip6/64:ff9b::1:0:0", kPriv},
      {"/ip6/64:ff9b:1::1", kPub},
      {"/ip6/64:ff9b:1:ffff:ffff:ffff:ffff:ffff", kPub},
      {"/ip6/64:ff9b:2::", kPriv},
  });
}

TEST(AddrClass, Names) {
  // localhost.net and foolocalhost.com stay public because only localhost and names under it
  // count; mylocal.com and xinternal.com show suffixes must end on a label; example.community
  // shows only the listed example domains are non-public; literals in dns components are classed
  // as addresses.
  ExpectClasses({
      {"/dns4/libp2p.io/tcp/443", kPub},
      {"/dnsaddr/bootstrap.libp2p.io", kPub},
      {"/dns/libp2p.io.", kPub},
      {"/dns6/localhost.net", kPub},
      {"/dns/foolocalhost.com", kPub},
      {"/dns/mylocal.com", kPub},
      {"/dns/xinternal.com", kPub},
      {"/dns/localhost", kLoop},
      {"/dns/LOCALHOST.", kLoop},
      {"/dns4/api.localhost", kLoop},
      {"/dns/nas", kPriv},  // one label: a LAN or search-domain name
      {"/dns/printer.local", kPriv},
      {"/dns/a.test", kPriv},
      {"/dns/a.invalid", kPriv},
      {"/dns/a.example", kPriv},
      {"/dns/a.alt", kPriv},
      {"/dns/duckduckgogg42xjoc72x3sjasowoarfbgcmvfimaftt6twagswzczad.onion", kPriv},
      {"/dns/router.home.arpa", kPriv},
      {"/dns/x.internal", kPriv},
      {"/dns/nas.lan", kPriv},
      {"/dns/nas.home", kPriv},
      {"/dns/db.corp", kPriv},
      {"/dns/db.private", kPriv},
      {"/dns/wiki.intranet", kPriv},
      {"/dns/box.localdomain", kPriv},
      {"/dns/example.com", kPriv},
      {"/dns4/www.Example.NET.", kPriv},
      {"/dns6/a.example.org", kPriv},
      {"/dns/example.community", kPub},
      {"/dns4/127.0.0.1", kLoop},  // address literals are classed as the address
      {"/dns4/192.168.1.1", kPriv},
      {"/dns6/::1", kLoop},
      {"/dns/8.8.8.8", kPub},
  });
}

TEST(AddrClass, FirstHostComponentDecides) {
  const std::string peer = "/p2p/12D3KooWJ1TsijH7H5F74hfAD5XishQz3sxrmAtVY37GtNd9CqYf";
  const std::string circuit = "/ip4/8.8.8.8/tcp/1" + peer + "/p2p-circuit/p2p/12D3KooWDpJ7As7BWAwRMfu1VU2WCqNjvq387JEYKDBj4kx6nXTN";
  ExpectClasses({
      {"", kPriv},
      {"/p2p-circuit", kPriv},
      {"/unix/tmp/torv.sock", kPriv},
      {peer.c_str(), kPriv},
      {circuit.c_str(), kPub},
      {"/ip4/10.0.0.1/tcp/1/tls/sni/libp2p.io/ws", kPriv},
      {"/dns/libp2p.io/ip4/10.0.0.1", kPub},
  });
}

TEST(AddrClass, Unspecified) {
  const struct {
    const char* addr;
    bool want;
  } cases[] = {
      {"/ip4/0.0.0.0/tcp/0", true}, {"/ip6/::/udp/0/quic-v1", true}, {"/ip6zone/eth0/ip6/::", true},
      {"/ip4/0.0.0.1", false},      {"/ip6/::1", false},             {"/ip6/::ffff:0.0.0.0", false},
      {"/dns/0.0.0.0", false},      {"/p2p-circuit", false},         {"", false},
      {"/ip4/1.2.3.4/ip4/0.0.0.0", false},
  };
  for (const auto& c : cases) {
    auto addr = Multiaddr::Parse(c.addr);
    ASSERT_TRUE(addr.ok()) << c.addr;
    EXPECT_EQ(IsUnspecified(*addr), c.want) << c.addr;
  }
}

}  // namespace
}  // namespace p2p
