// Where an address leads: this host, a private network, or the public
// Internet. The dialer orders addresses by it and the connectivity doctor
// reports it; both take it from here.
#pragma once

#include "p2p/multiaddr/multiaddr.h"

namespace p2p {

enum class AddrClass { kLoopback, kPrivate, kPublic };

// The class of the first ip4, ip6, dns, dns4, dns6 or dnsaddr component;
// kPrivate when there is none (a bare /p2p-circuit, a unix path).
//
// Loopback: 127.0.0.0/8, ::1 and the names localhost and *.localhost.
// Public IPv4: everything outside the special-purpose blocks (0/8, 10/8,
// 100.64/10, 127/8, 169.254/16, 172.16/12, 192.0.0/26, 192.0.2/24,
// 192.88.99/24, 192.168/16, 198.18/15, 198.51.100/24, 203.0.113/24,
// 224/4, 240/4 and the broadcast address).
// Public IPv6: 2000::/3 outside 2001:db8::/32, and the NAT64 prefixes
// 64:ff9b::/96 and 64:ff9b:1::/48; ::ffff:a.b.c.d is classed as a.b.c.d.
// Public names: any name with at least two labels that is not under a
// special-use or private-use domain (see kNonPublicDomains in the .cc); a
// name that is an IP address literal is classed as that address.
AddrClass ClassOf(const Multiaddr& addr);

bool IsLoopback(const Multiaddr& addr);
bool IsPrivate(const Multiaddr& addr);
bool IsPublic(const Multiaddr& addr);
// Whether the first ip4 or ip6 component is 0.0.0.0 or ::.
bool IsUnspecified(const Multiaddr& addr);

}  // namespace p2p
