/*
 * Adapts a libtorrent session into a DHT-only node and turns its alerts into the plain event types
 * of lt_session.h. Pack builds settings that switch off peer connections, port mapping, local
 * discovery and built-in bootstrap routers. Open creates the session with disk I/O disabled and
 * installs the notify callback. Requests are forwarded directly, and their results come back later
 * through PopEvents, which translates the relevant alerts and drops the rest.
 */
#include "dht/lt_session.h"

#include <cstring>
#include <iterator>
#include <optional>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/disabled_disk_io.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

namespace torv::dht::lt_session {
namespace lt = libtorrent;
namespace {

std::string ToString(const lt::udp::endpoint& ep) {
  const std::string ip = ep.address().to_string();
  return (ep.address().is_v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(ep.port());
}

// Reads exactly N bytes, so the caller must pass a buffer of at least N bytes.
template <size_t N>
std::array<uint8_t, N> Copy(const char* data) {
  std::array<uint8_t, N> out{};
  std::memcpy(out.data(), data, N);
  return out;
}

// Converts byte arrays into the char arrays that the library's mutable-item calls take.
template <size_t N>
std::array<char, N> Chars(const std::array<uint8_t, N>& in) {
  std::array<char, N> out{};
  std::memcpy(out.data(), in.data(), N);
  return out;
}

lt::settings_pack Pack(const Settings& s) {
  using sp = lt::settings_pack;
  lt::settings_pack p;
  p.set_str(sp::listen_interfaces, s.listen);
  p.set_bool(sp::enable_dht, true);
  // Nothing but the DHT: no peer connections, no port mapping, no local
  // discovery, and no routers of the library's own.
  p.set_bool(sp::enable_upnp, false);
  p.set_bool(sp::enable_natpmp, false);
  p.set_bool(sp::enable_lsd, false);
  p.set_bool(sp::enable_incoming_tcp, false);
  p.set_bool(sp::enable_outgoing_tcp, false);
  p.set_bool(sp::enable_incoming_utp, false);
  p.set_bool(sp::enable_outgoing_utp, false);
  // An empty list keeps the library from contacting its default routers. Starting nodes arrive
  // only through AddNode.
  p.set_str(sp::dht_bootstrap_nodes, "");
  p.set_int(sp::dht_item_lifetime, s.item_lifetime_seconds);
  p.set_bool(sp::dht_enforce_node_id, s.enforce_node_id);
  // Many nodes share one non-routable address here, so per-IP routing and search restrictions, the
  // preference for verified IDs and the filter for non-public addresses are relaxed, and the rate
  // limit is raised far beyond normal traffic.
  if (s.loopback_ring) {
    p.set_bool(sp::dht_restrict_routing_ips, false);
    p.set_bool(sp::dht_restrict_search_ips, false);
    p.set_bool(sp::dht_prefer_verified_node_ids, false);
    p.set_bool(sp::dht_ignore_dark_internet, false);
    p.set_int(sp::dht_block_ratelimit, 1000000);
  }
  // Only these categories are requested, and Translate handles only alerts from them.
  p.set_int(sp::alert_mask, lt::alert_category::status | lt::alert_category::error | lt::alert_category::dht);
  return p;
}

std::optional<Event> Translate(lt::alert* a) {
  if (auto* ls = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
    // Only the uTP (UDP) listen success counts. Other socket types fall through and produce no
    // event.
    if (ls->socket_type == lt::socket_type_t::utp) return ListenSucceeded{};
  } else if (auto* lf = lt::alert_cast<lt::listen_failed_alert>(a)) {
    return ListenFailed{lf->message()};
  } else if (auto* st = lt::alert_cast<lt::dht_stats_alert>(a)) {
    NodeStats s;
    s.local_endpoint = ToString(st->local_endpoint);
    s.id = Copy<20>(st->nid.data());
    // An all-zero node id means no node runs on that socket.
    s.running = !st->nid.is_all_zeros();
    // The node count is the sum of the nodes in every routing-table bucket.
    for (const auto& bucket : st->routing_table) s.nodes += static_cast<size_t>(bucket.num_nodes);
    return s;
  } else if (auto* mi = lt::alert_cast<lt::dht_mutable_item_alert>(a)) {
    MutableItem m;
    m.key = Copy<32>(mi->key.data());
    m.salt = mi->salt;
    // An undefined entry means nothing was found. In that case raw_value stays empty, while seq
    // and signature are still copied.
    m.found = mi->item.type() != lt::entry::undefined_t;
    m.seq = mi->seq;
    // Re-bencoding the entry gives raw_value the bencoded form that VerifyItem checks the
    // signature against.
    if (m.found) lt::bencode(std::back_inserter(m.raw_value), mi->item);
    m.signature = Copy<64>(mi->signature.data());
    m.authoritative = mi->authoritative;
    return m;
  } else if (auto* put = lt::alert_cast<lt::dht_put_alert>(a)) {
    return PutDone{Copy<32>(put->public_key.data()), put->salt, put->num_success};
  } else if (auto* imm = lt::alert_cast<lt::dht_immutable_item_alert>(a)) {
    // Traverse issues an immutable get for its target, so this alert marks the end of that
    // traversal. The item itself is ignored.
    return TraversalDone{Copy<20>(imm->target.data())};
  }
  return std::nullopt;
}

}  // namespace

struct Session::State {
  lt::session session;
  explicit State(lt::session_params params) : session(std::move(params)) {}
};

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}

Session::~Session() {
  // Swapping in a no-op before the session is destroyed keeps alerts raised during shutdown from
  // reaching the caller's callback.
  state_->session.set_alert_notify([] {});
}

base::Result<std::unique_ptr<Session>> Session::Open(const Settings& settings, std::function<void()> notify) {
  // Building settings or the session may throw, and the exception is turned into an Error.
  try {
    lt::session_params params(Pack(settings));
    // The session holds no torrents, so it needs no disk storage.
    params.disk_io_constructor = lt::disabled_disk_io_constructor;
    auto state = std::make_unique<State>(std::move(params));
    // The callback is installed only after construction, so alerts queued earlier do not trigger
    // it.
    state->session.set_alert_notify(std::move(notify));
    return std::unique_ptr<Session>(new Session(std::move(state)));
  } catch (const std::exception& e) {
    return base::Error::New(e.what());
  }
}

std::string Session::DefaultRouters() {
  // Reads the library's default settings rather than this session's, whose list Pack emptied.
  return lt::default_settings().get_str(lt::settings_pack::dht_bootstrap_nodes);
}

std::vector<Event> Session::PopEvents() {
  std::vector<lt::alert*> alerts;
  // Translate copies everything it needs out of each alert, because the library reuses alert
  // storage on the next pop.
  state_->session.pop_alerts(&alerts);
  std::vector<Event> events;
  for (lt::alert* a : alerts) {
    if (auto e = Translate(a)) events.push_back(std::move(*e));
  }
  return events;
}

void Session::AddNode(const std::string& ip, uint16_t port) {
  state_->session.add_dht_node(std::make_pair(ip, static_cast<int>(port)));
}

void Session::PostStats() { state_->session.post_dht_stats(); }

void Session::Traverse(const std::array<uint8_t, 20>& target) {
  lt::sha1_hash h;
  std::memcpy(h.data(), target.data(), target.size());
  state_->session.dht_get_item(h);
}

void Session::GetMutable(const std::array<uint8_t, 32>& key, const std::string& salt) {
  // Results arrive as MutableItem events.
  state_->session.dht_get_item(Chars(key), salt);
}

void Session::PutMutable(const std::array<uint8_t, 32>& key, const std::string& salt, std::string payload,
                         FillFn fill) {
  // The library runs the lambda on its own thread after its get phase, passing in seq the value
  // found on the network. Fill picks the seq to store and supplies a signature made outside, so no
  // private key goes to the library. The payload is stored as a string entry, which bencodes as
  // "<len>:<bytes>", the same form the signer gets from EncodeBencodeString.
  state_->session.dht_put_item(
      Chars(key),
      [payload = std::move(payload), fill = std::move(fill)](lt::entry& e, std::array<char, 64>& sig,
                                                             std::int64_t& seq, const std::string&) {
        const Fill f = fill(seq);
        seq = f.seq;
        e = lt::entry(payload);
        // The signature must cover exactly the seq and bencoded payload set here for the stored
        // item to verify.
        std::memcpy(sig.data(), f.signature.data(), sig.size());
      },
      salt);
}

}  // namespace torv::dht::lt_session
