/*
 * Turns "host:port" starting-node strings into numeric UDP addresses. ResolveStartingNodes checks
 * each entry with SplitHostPort before asking asio's resolver, so a malformed entry fails without
 * any lookup. Every address a name yields is kept in order, and the first entry that fails ends
 * the whole call.
 */
#include "dht/starting_nodes.h"

#include <asio/ip/udp.hpp>
#include <cctype>

#include "base/async.h"
#include "base/quote.h"

namespace torv::dht {
namespace {

constexpr size_t kMaxNodeText = 1024;

// An error text such as "Host not found" then reads "host not found" after the wrap's colon.
std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

base::Error SplitHostPort(std::string_view hostport, std::string* host, uint16_t* port) {
  if (hostport.size() > kMaxNodeText) return base::Error::New("address too long");
  // Splitting at the last colon lets bracketed IPv6 through: "[::1]:6881" gives "[::1]" and
  // "6881".
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return base::Error::New("missing port in address");
  std::string_view h = hostport.substr(0, colon);
  const std::string_view p = hostport.substr(colon + 1);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return base::Error::New("too many colons in address");
  }
  if (h.empty()) return base::Error::New("missing host in address");
  uint32_t n = 0;
  // At most five digits keeps n within 99999, so it cannot overflow. n still accumulates after a
  // non-digit, but ok is already false by then.
  bool ok = !p.empty() && p.size() <= 5;
  for (char c : p) {
    if (c < '0' || c > '9') ok = false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  // This rejects port 0 and ports above 65535, such as "70000".
  if (!ok || n == 0 || n > 65535) return base::Error::New("invalid port " + base::Quote(p));
  *host = std::string(h);
  *port = static_cast<uint16_t>(n);
  return {};
}

asio::awaitable<base::Result<std::vector<NodeAddr>>> ResolveStartingNodes(std::vector<std::string> nodes) {
  std::vector<NodeAddr> out;
  auto ex = co_await asio::this_coro::executor;
  // asio resolves on its own background thread and completes on ours.
  asio::ip::udp::resolver resolver(ex);
  for (const std::string& node : nodes) {
    std::string host;
    uint16_t port = 0;
    if (base::Error err = SplitHostPort(node, &host, &port)) {
      co_return base::Error::Wrap("resolve starting node " + base::Quote(node), err);
    }
    const std::string service = std::to_string(port);
    // numeric_service tells the resolver that the service is digits, so no service-name lookup
    // happens.
    auto [ec, results] = co_await resolver.async_resolve(host, service, asio::ip::udp::resolver::numeric_service,
                                                         base::kUseTuple);
    if (ec) {
      co_return base::Error::Wrap("resolve starting node " + base::Quote(node), base::Error::New(LowerFirst(ec.message())));
    }
    // One name may resolve to several endpoints, for example IPv4 and IPv6; all of them are
    // appended.
    for (const auto& entry : results) {
      const auto ep = entry.endpoint();
      out.push_back(NodeAddr{ep.address().to_string(), ep.port()});
    }
  }
  // Reached with an empty input list.
  if (out.empty()) co_return base::Error::New("no initial nodes");
  co_return out;
}

}  // namespace torv::dht
