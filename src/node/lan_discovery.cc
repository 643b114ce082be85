/*
 * Advertises this host's listen addresses over mDNS and turns other hosts' advertisements into
 * entries in a table of found peers. The service name is the network's LAN tag, and each address
 * travels as a "dnsaddr=" TXT string that carries the host's /p2p ID. One task browses and pushes
 * entries into a shared, bounded queue. A second task drains the queue, parses the TXT strings
 * into AddrInfos and hands them to the notifee, which is the LANDiscovery table that Lookup polls.
 * Both tasks call leave when they end, and Wait blocks until that count falls to zero. The
 * interfaces used come from TORV_MDNS_INTERFACE.
 */
#include "node/lan_discovery.h"

#include <iostream>
#include <random>

#include "base/async.h"
#include "base/env.h"
#include "base/quote.h"
#include "mdns/browser.h"
#include "network/secret.h"
#include "p2p/multiaddr/addr_class.h"

namespace torv::node {

namespace {

// Once this many entries are waiting, browse results are dropped instead of queued.
constexpr size_t kEntryQueue = 1000;
constexpr int kMDNSPort = 4001;  // a placeholder: members read only the TXT strings
constexpr auto kLookupTick = std::chrono::milliseconds(100);
constexpr char kDnsaddrPrefix[] = "dnsaddr=";
constexpr std::string_view kNameAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// Returns "" for a string that is all whitespace, so that lanInterfaces can drop blank comma
// pieces.
std::string Trim(std::string_view s) {
  const auto ws = " \t\n\r\v\f";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// A name of 32 to 63 characters drawn uniformly from kNameAlphabet.
std::string randomString() {
  std::random_device rd;
  // extra adds 0 to 31 characters to the base length of 32.
  std::uniform_int_distribution<size_t> extra(0, 31), pick(0, kNameAlphabet.size() - 1);
  std::string out(32 + extra(rd), ' ');
  for (char& c : out) c = kNameAlphabet[pick(rd)];
  return out;
}

// The host's listen addresses with 0.0.0.0 and :: replaced by each of the
// machine's interface addresses of that family.
std::vector<p2p::Multiaddr> interfaceListenAddrs(const p2p::Host& host) {
  std::vector<p2p::Multiaddr> out;
  // A linear duplicate check that keeps the order in which addresses were first seen.
  auto add = [&out](const p2p::Multiaddr& a) {
    for (const auto& have : out) {
      if (have == a) return;
    }
    out.push_back(a);
  };
  const auto ips = p2p::InterfaceAddresses();
  for (const p2p::Multiaddr& l : host.ListenAddrs()) {
    if (!p2p::IsUnspecified(l)) {
      add(l);
      continue;
    }
    const std::string text = l.ToString();
    const bool v6 = l.HasProtocol(p2p::kIP6);
    const size_t rest = text.find('/', text.find('/', 1) + 1);
    for (const auto& ip : ips) {
      if (ip.is_v6() != v6) continue;
      // Link-local and v4-mapped IPv6 addresses are skipped.
      if (v6 && (ip.to_v6().is_link_local() || ip.to_v6().is_v4_mapped())) continue;
      // Rebuilding the IPv6 address from its bytes leaves the scope ID out of the text.
      const std::string ip_text = v6 ? asio::ip::address_v6(ip.to_v6().to_bytes()).to_string() : ip.to_string();
      auto a = p2p::Multiaddr::Parse((v6 ? "/ip6/" : "/ip4/") + ip_text +
                                     (rest == std::string::npos ? "" : text.substr(rest)));
      // An address that does not parse is dropped without a warning.
      if (a.ok()) add(*a);
    }
  }
  return out;
}

base::Error selectionError(std::string_view shown, const base::Error& cause) {
  // The message reads "<sentinel>: TORV_MDNS_INTERFACE=<shown>: <cause>", and the sentinel is
  // attached as the cause so callers can match it.
  return base::Error::WithCause(
      errInterfaceSelection().Message() + ": " + kMDNSInterfaceEnv + "=" + std::string(shown) + ": " + cause.Message(),
      errInterfaceSelection());
}

void warnLine(const std::string& line) { std::cerr << "torv: " << line << "\n"; }

}  // namespace

const base::Error& errInterfaceSelection() {
  // A single static instance, so every selection error wraps the same object.
  static const base::Error err = base::Error::New("mDNS interface selection");
  return err;
}

// ------------------------------------------------------ interface choice --

base::Result<Interfaces> LoopbackInterfaces() {
  Interfaces out;
  for (p2p::NetInterface& i : p2p::Interfaces()) {
    // An interface must be both up and loopback; either one alone does not qualify.
    if (i.up && i.loopback) out.push_back(std::move(i));
  }
  if (out.empty()) return base::Error::New("no loopback interface is up");
  return out;
}

base::Result<Interfaces> namedInterfaces(const std::vector<std::string>& names) {
  // A value made only of commas or spaces, such as ", ,", reaches here with no names and fails.
  if (names.empty()) return base::Error::New("no interface names given");
  Interfaces out;
  for (const std::string& name : names) {
    auto i = p2p::InterfaceByName(name);
    // Stops at the first name that cannot be resolved; no partial list is returned.
    if (!i.ok()) return base::Error::Wrap("interface " + base::Quote(name), i.error());
    out.push_back(std::move(*i));
  }
  return out;
}

base::Result<Interfaces> lanInterfaces(std::string_view value) {
  // An empty result means no restriction, not a failure.
  if (value.empty()) return Interfaces{};
  if (value == "loopback") {
    auto ifaces = LoopbackInterfaces();
    if (!ifaces.ok()) return selectionError("loopback", ifaces.error());
    return ifaces;
  }
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    // With no comma left, the piece runs to the end of the value. For "eth0, wlan0,," the names
    // are "eth0" and "wlan0".
    std::string piece = Trim(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!piece.empty()) names.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  auto ifaces = namedInterfaces(names);
  if (!ifaces.ok()) return selectionError(base::Quote(value), ifaces.error());
  return ifaces;
}

// ------------------------------------------------------------- addresses --

bool containsUnsuitableProtocol(const p2p::Multiaddr& addr) {
  // Every component is checked, not only the first, so a relay or browser transport anywhere rules
  // the address out.
  for (const p2p::Component& c : addr.Components()) {
    switch (c.code) {
      case p2p::kP2PCircuit:
      case p2p::kWS:
      case p2p::kWSS:
      case p2p::kWebTransport:
      case p2p::kWebRTC:
      case p2p::kWebRTCDirect:
      case p2p::kP2PWebRTCDirect:
        return true;
      default:
        break;
    }
  }
  return false;
}

bool isSuitableForMDNS(const p2p::Multiaddr& addr) {
  const auto comps = addr.Components();
  if (comps.empty()) return false;
  switch (comps.front().code) {
    case p2p::kIP4:
    case p2p::kIP6:
      break;
    case p2p::kDNS:
    case p2p::kDNS4:
    case p2p::kDNS6:
    case p2p::kDNSAddr: {
      std::string name = comps.front().ValueText();
      // The ".local" test ignores case, so "Box.LOCAL" passes.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!name.ends_with(".local")) return false;
      break;
    }
    default:
      return false;
  }
  return !containsUnsuitableProtocol(addr);
}

// Only each address's first component is read, and only the first address of each family is kept.
base::Result<std::vector<std::string>> getIPs(std::span<const p2p::Multiaddr> addrs) {
  std::string ip4, ip6;
  for (const p2p::Multiaddr& a : addrs) {
    const auto comps = a.Components();
    if (comps.empty()) continue;
    if (ip4.empty() && comps.front().code == p2p::kIP4) ip4 = comps.front().ValueText();
    if (ip6.empty() && comps.front().code == p2p::kIP6) ip6 = comps.front().ValueText();
  }
  std::vector<std::string> out;
  if (!ip4.empty()) out.push_back(ip4);
  if (!ip6.empty()) out.push_back(ip6);
  if (out.empty()) return base::Error::New("didn't find any IP addresses");
  return out;
}

// ------------------------------------------------------------ mdnsService --

struct mdnsService::Queue {
  explicit Queue(asio::any_io_executor ex) : changed(std::move(ex)) {}
  std::deque<mdns::ServiceEntry> entries;
  bool closed = false;
  base::Notifier changed;
};

// ctx_ is a fresh cancellable token that both browse tasks receive and that Close cancels. The
// host is held weakly.
mdnsService::mdnsService(const std::shared_ptr<p2p::Host>& host, std::string serviceName,
                         std::weak_ptr<mdnsNotifee> notifee, Interfaces ifaces)
    : host_(host),
      ex_(host->executor()),
      self_(host->ID()),
      serviceName_(std::move(serviceName)),
      peerName_(randomString()),
      ifaces_(std::move(ifaces)),
      ctx_(base::Token().WithCancel()),
      resolverDone_(host->executor()),
      notifee_(std::move(notifee)) {}

std::shared_ptr<mdnsService> mdnsService::newMDNSService(const std::shared_ptr<p2p::Host>& host,
                                                         std::string serviceName, std::weak_ptr<mdnsNotifee> notifee,
                                                         Interfaces ifaces) {
  return std::shared_ptr<mdnsService>(
      new mdnsService(host, std::move(serviceName), std::move(notifee), std::move(ifaces)));
}

base::Error mdnsService::Start() {
  // If the advertisement cannot start, no browsing starts either.
  if (base::Error err = startServer()) return err;
  startResolver(ctx_);
  return {};
}

base::Error mdnsService::startServer() {
  auto host = host_.lock();
  if (!host) return base::Error::New("host closed");
  std::vector<p2p::Multiaddr> addrs;
  auto own = p2p::Multiaddr::Parse("/p2p/" + self_.ToString());
  if (!own.ok()) return own.error();
  // Each address gets /p2p/<own ID> appended, so receivers can group addresses by peer and
  // recognise their own advertisement.
  for (const p2p::Multiaddr& a : interfaceListenAddrs(*host)) addrs.push_back(a.Encapsulate(*own));
  std::vector<std::string> txt;
  for (const p2p::Multiaddr& a : addrs) {
    if (!isSuitableForMDNS(a)) continue;
    std::string s = kDnsaddrPrefix + a.ToString();
    if (s.size() <= 255) txt.push_back(std::move(s));  // longer ones do not fit a TXT string
  }
  // With no IPv4 or IPv6 listen address, registration fails here.
  auto ips = getIPs(addrs);
  if (!ips.ok()) return ips.error();
  mdns::ServiceInfo info;
  info.instance = peerName_;
  info.service = serviceName_;
  // The random peerName_ serves as both the instance name and the host name.
  info.host = peerName_;
  info.port = kMDNSPort;
  for (const std::string& ip : *ips) {
    asio::error_code ec;
    auto a = asio::ip::make_address(ip, ec);
    if (!ec) info.ips.push_back(a);
  }
  info.txt = std::move(txt);
  auto server = mdns::Server::Register(ex_, std::move(info), ifaces_, warnLine);
  if (!server.ok()) return server.error();
  server_ = std::move(*server);
  return {};
}

void mdnsService::startResolver(base::Token token) {
  // The count is raised before either task is spawned, so Wait cannot see zero while the tasks are
  // still starting.
  resolverWG_ += 2;
  auto queue = std::make_shared<Queue>(ex_);
  // The sockets open here, so that they belong to the caller's network
  // namespace; a browse that cannot open simply finds nothing.
  mdns::BrowseOptions options;
  options.service = serviceName_;
  options.ifaces = ifaces_;
  options.warn = warnLine;
  auto browser = mdns::Browser::Open(ex_, std::move(options));
  // A browser that failed to open is passed as null. browseTask then closes the queue at once, and
  // entryTask ends after it.
  base::Spawn(ex_, browseTask(shared_from_this(), token, browser.ok() ? *browser : nullptr, queue));
  base::Spawn(ex_, entryTask(shared_from_this(), token, queue));
}

asio::awaitable<void> mdnsService::browseTask(std::shared_ptr<mdnsService> self, base::Token token,
                                              std::shared_ptr<mdns::Browser> browser, std::shared_ptr<Queue> queue) {
  if (browser) {
    co_await browser->Run(token, [queue](const mdns::ServiceEntry& e) {
      // The callback drops entries once the queue is closed or holds kEntryQueue entries.
      if (queue->closed || queue->entries.size() >= kEntryQueue) return;
      queue->entries.push_back(e);
      queue->changed.Notify();
    });
  }
  // Run has returned, either through cancellation or because it ended on its own. Marking the
  // queue closed and notifying lets entryTask drain the rest and exit.
  queue->closed = true;
  queue->changed.Notify();
  self->leave();
}

asio::awaitable<void> mdnsService::entryTask(std::shared_ptr<mdnsService> self, base::Token token,
                                             std::shared_ptr<Queue> queue) {
  for (;;) {
    while (!queue->entries.empty()) {
      mdns::ServiceEntry e = std::move(queue->entries.front());
      queue->entries.pop_front();
      // Once the token is done, entries are still popped but no longer handled, so nothing reaches
      // the notifee after Close.
      if (!token.Done()) self->handleEntry(e);
    }
    // closed is checked only after the queue is drained, so entries queued before the close are
    // still processed.
    if (queue->closed) break;
    (void)co_await queue->changed.Wait();
  }
  self->leave();
}

void mdnsService::handleEntry(const mdns::ServiceEntry& entry) {
  std::vector<p2p::Multiaddr> addrs;
  for (const std::string& s : entry.txt) {
    if (!s.starts_with(kDnsaddrPrefix)) continue;
    // Strips the 8 characters of "dnsaddr="; sizeof counts the terminating NUL, hence the - 1.
    auto a = p2p::Multiaddr::Parse(std::string_view(s).substr(sizeof kDnsaddrPrefix - 1));
    if (a.ok()) addrs.push_back(std::move(*a));
  }
  auto infos = p2p::AddrInfosFromMultiaddrs(addrs);
  // If the addresses cannot be grouped into AddrInfos, the whole entry is dropped.
  if (!infos.ok()) return;
  for (p2p::AddrInfo& info : *infos) {
    if (info.id == self_) continue;
    // Each peer is handed over on a later loop turn. Because the notifee is held weakly, a table
    // that has been destroyed is skipped.
    base::Spawn(ex_, [](std::weak_ptr<mdnsNotifee> weak, p2p::AddrInfo found) -> asio::awaitable<void> {
      if (auto n = weak.lock()) n->HandlePeerFound(std::move(found));
      co_return;
    }(notifee_, std::move(info)));
  }
}

void mdnsService::leave() {
  // Each of the two tasks calls this once, matching the += 2 in startResolver.
  resolverWG_--;
  resolverDone_.Notify();
}

base::Error mdnsService::Close() {
  ctx_.Cancel();
  // Close returns without waiting for the tasks; Wait is for that.
  if (server_) server_->Shutdown();
  return {};
}

// Returns at once if Start never began the resolver. Each leave wakes the wait, so the loop checks
// again until the count reaches zero.
asio::awaitable<void> mdnsService::Wait() {
  while (resolverWG_ > 0) (void)co_await resolverDone_.Wait();
}

// ----------------------------------------------------------- LANDiscovery --

std::optional<p2p::AddrInfo> LANDiscovery::peek(const p2p::PeerId& id) {
  // Returns a copy taken under the lock, so the caller never holds a reference into the map.
  std::lock_guard lock(mu_);
  auto it = found_.find(id);
  if (it == found_.end()) return std::nullopt;
  return it->second;
}

void LANDiscovery::HandlePeerFound(p2p::AddrInfo info) {
  // An empty report keeps whatever was known before instead of erasing it.
  if (info.addrs.empty()) return;
  std::lock_guard lock(mu_);
  found_[info.id] = std::move(info);
}

asio::awaitable<std::optional<p2p::AddrInfo>> LANDiscovery::Lookup(base::Token token, p2p::PeerId id) {
  // The table is checked before the first sleep; Sleep returning true means the token has ended.
  if (auto hit = peek(id)) co_return hit;
  for (;;) {
    if (co_await base::Sleep(token, kLookupTick)) co_return std::nullopt;
    if (auto hit = peek(id)) co_return hit;
  }
}

base::Error LANDiscovery::Close() {
  if (svc_) (void)svc_->Close();
  return {};
}

base::Result<std::shared_ptr<LANDiscovery>> StartLANDiscoveryOn(const std::shared_ptr<p2p::Host>& host,
                                                                std::string_view secret, Interfaces ifaces) {
  // Because the service name comes from the secret, only hosts of the same network see each other.
  auto tag = network::LANTag(secret);
  if (!tag.ok()) return tag.error();
  auto d = std::make_shared<LANDiscovery>();
  // The shared table is passed as a weak notifee, so the service does not keep it alive.
  auto svc = mdnsService::newMDNSService(host, *tag, d, std::move(ifaces));
  // On failure, the table is dropped without a service, and the caller gets only the error.
  if (base::Error err = svc->Start()) return base::Error::Wrap("start mdns", err);
  d->svc_ = std::move(svc);
  return d;
}

base::Result<std::shared_ptr<LANDiscovery>> StartLANDiscovery(const std::shared_ptr<p2p::Host>& host,
                                                              std::string_view secret) {
  // The variable is read on every call.
  auto ifaces = lanInterfaces(base::Getenv(kMDNSInterfaceEnv));
  if (!ifaces.ok()) return ifaces.error();
  return StartLANDiscoveryOn(host, secret, std::move(*ifaces));
}

}  // namespace torv::node
