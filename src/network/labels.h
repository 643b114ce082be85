// The labels that separate the keys derived from a network secret. Every
// member derives its keys with these exact bytes, so they are part of the
// contract between members: changing any of them splits every network.
// Never change them.
#pragma once

#include <string_view>

namespace torv::network {

inline constexpr std::string_view kIdentityLabel = "torv/identity/1";                 // 15 bytes
inline constexpr std::string_view kRendezvousSigningLabel = "torv/rendezvous-sign/1";  // 22 bytes
inline constexpr std::string_view kRendezvousSaltLabel = "torv/rendezvous-salt/1";     // 22 bytes
inline constexpr std::string_view kReachValueLabel = "torv/reach-value/1";             // 18 bytes
inline constexpr std::string_view kLANLabel = "torv/mdns/1";                            // 11 bytes
inline constexpr std::string_view kAuthLabel = "torv/auth/1";                           // 11 bytes

static_assert(kIdentityLabel.size() == 15);
static_assert(kRendezvousSigningLabel.size() == 22);
static_assert(kRendezvousSaltLabel.size() == 22);
static_assert(kReachValueLabel.size() == 18);
static_assert(kLANLabel.size() == 11);
static_assert(kAuthLabel.size() == 11);

}  // namespace torv::network
