// The mDNS packet handler on hostile datagrams: decoding, the responder's
// answer and its encoding, and the browser's cache.
#include <cstddef>
#include <cstdint>

#include "mdns/browse_cache.h"
#include "mdns/message.h"
#include "mdns/zone.h"

namespace {

// Built once, on the first input, and shared by all later inputs. Dereferencing the result of
// Zone::Of relies on this fixed service being accepted.
const mdns::Zone& Registered() {
  static const mdns::Zone zone = [] {
    mdns::ServiceInfo info;
    info.instance = "fuzzinstance";
    info.service = "_0123456789abcdef._udp";
    info.host = "fuzzinstance";
    info.port = 4001;
    info.ips = {asio::ip::make_address("10.0.0.1"), asio::ip::make_address("fd00::1")};
    info.txt = {"dnsaddr=/ip4/10.0.0.1/tcp/4001"};
    return *mdns::Zone::Of(info);
  }();
  return zone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto msg = mdns::Decode(base::ByteView(data, size));
  if (!msg.ok()) return 0;
  // Only queries are answered. A non-empty reply is re-encoded, and a failure to encode it traps.
  if (!msg->response) {
    const mdns::Reply reply = Registered().Answer(*msg);
    if (!reply.empty()) {
      mdns::Message out;
      out.response = true;
      out.answers = reply.answers;
      out.extra = reply.extra;
      if (!mdns::Encode(out).ok()) __builtin_trap();  // our own answer must always encode
    }
  }
  (void)mdns::Encode(*msg);
  mdns::BrowseCache cache(mdns::Name::Dotted("_0123456789abcdef._udp.local"));
  const auto now = mdns::Clock::now();
  // Setting the response flag makes the cache take in every decoded message, queries included.
  msg->response = true;
  (void)cache.Feed(*msg, now);
  (void)cache.Missing(now);
  (void)cache.KnownAnswers(now);
  // Expiring two seconds later exercises removal of the entries that were just fed.
  cache.Expire(now + std::chrono::seconds(2));
  return 0;
}
