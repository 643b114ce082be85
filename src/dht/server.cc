// Threads: the DHT library runs its own. Its notify callback only posts a
// drain to our event loop, which pops and handles the events there, so all
// of the state below is touched by the loop alone. The one exception is the
// put's fill callback, which the library calls on its thread: it uses only
// what it captured and an atomic sequence counter.
#include "dht/server.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>

#include "base/async.h"
#include "base/async_sync.h"
#include "dht/item.h"
#include "dht/lt_session.h"
#include "dht/starting_nodes.h"

namespace torv::dht {
namespace {

using namespace std::chrono_literals;

constexpr int kItemLifetimeSeconds = 2 * 60 * 60;
constexpr auto kStartTimeout = 10s;
constexpr auto kStatsTimeout = 2s;
// How long a traversal waits for the first starting node to answer before it
// goes ahead with an empty table.
constexpr auto kFirstContactWait = 5s;
constexpr auto kFirstContactPoll = 50ms;

const base::Error& ClosedError() {
  static const base::Error err = base::Error::New("dht node closed");
  return err;
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(start, comma - start);
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (!item.empty()) out.push_back(std::move(item));
    start = comma + 1;
  }
  return out;
}

std::string AsString(base::ByteView b) { return std::string(base::AsChars(b)); }

std::array<uint8_t, 32> KeyArray(base::ByteView key) {
  std::array<uint8_t, 32> out{};
  std::memcpy(out.data(), key.data(), std::min(key.size(), out.size()));
  return out;
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  // A lookup in flight: the best validly signed item so far.
  struct Get {
    std::optional<Item> best;
    bool done = false;
  };
  struct Put {
    bool done = false;
    int successes = 0;
  };

  Impl(asio::any_io_executor executor, Options opts) : ex(std::move(executor)), options(std::move(opts)), changed(ex) {}

  asio::any_io_executor ex;
  Options options;
  std::vector<std::string> starting;
  std::unique_ptr<lt_session::Session> session;
  bool closed = false;

  bool listening = false;
  std::optional<std::string> listen_error;
  std::map<std::string, lt_session::NodeStats> stats;  // by local endpoint of each DHT node
  uint64_t stats_epoch = 0;
  std::string addr;

  std::multimap<Target, std::shared_ptr<Get>> gets;
  std::multimap<Target, std::shared_ptr<Put>> puts;
  std::multimap<Target, std::shared_ptr<bool>> traversals;
  std::map<Target, std::shared_ptr<std::atomic<int64_t>>> last_seq;

  base::Notifier changed;  // after every batch of alerts, and on close

  base::Error Open();
  void Drain();
  void Handle(lt_session::Event& e);
  void HandleItem(const lt_session::MutableItem& m);
  void Close();

  size_t NumNodes() const {
    size_t n = 0;
    for (const auto& [ep, s] : stats) n += s.nodes;
    return n;
  }
  bool Running() const {
    return std::any_of(stats.begin(), stats.end(), [](const auto& kv) { return kv.second.running; });
  }

  // Waits until pred holds, the node closes or the token ends.
  static asio::awaitable<base::Error> WaitLoop(std::shared_ptr<Impl> self, std::function<bool()> pred);
  static asio::awaitable<base::Error> WaitFor(std::shared_ptr<Impl> self, base::Token token,
                                              std::function<bool()> pred);
  static asio::awaitable<base::Error> RefreshStats(std::shared_ptr<Impl> self, base::Token token);
  static asio::awaitable<base::Error> EnsureStarted(std::shared_ptr<Impl> self, base::Token token);
  static asio::awaitable<base::Error> Bootstrap(std::shared_ptr<Impl> self, base::Token token);
  static asio::awaitable<base::Error> Publish(std::shared_ptr<Impl> self, base::Token token, base::Bytes public_key,
                                              base::Bytes private_key, base::Bytes salt, base::Bytes value);
  static asio::awaitable<base::Result<base::Bytes>> Lookup(std::shared_ptr<Impl> self, base::Token token,
                                                           base::Bytes public_key, base::Bytes salt);
};

base::Error Server::Impl::Open() {
  starting = options.bootstrap_nodes;
  if (starting.empty()) starting = SplitList(lt_session::Session::DefaultRouters());
  lt_session::Settings settings;
  settings.listen = options.listen;
  if (settings.listen.empty()) settings.listen = options.no_security ? "127.0.0.1:0" : "0.0.0.0:0,[::]:0";
  settings.enforce_node_id = !options.no_security;
  settings.loopback_ring = options.no_security;
  settings.item_lifetime_seconds = kItemLifetimeSeconds;
  std::weak_ptr<Impl> weak = weak_from_this();
  auto loop = ex;
  auto opened = lt_session::Session::Open(settings, [weak, loop] {
    asio::post(loop, [weak] {
      if (auto self = weak.lock()) self->Drain();
    });
  });
  if (!opened.ok()) return opened.error();
  session = std::move(*opened);
  // Events queued before the callback was set do not call it.
  asio::post(ex, [weak] {
    if (auto self = weak.lock()) self->Drain();
  });
  return {};
}

void Server::Impl::Drain() {
  if (!session) return;
  auto events = session->PopEvents();
  for (auto& e : events) Handle(e);
  if (!events.empty()) changed.Notify();
}

void Server::Impl::Handle(lt_session::Event& e) {
  if (std::holds_alternative<lt_session::ListenSucceeded>(e)) {
    listening = true;
  } else if (auto* lf = std::get_if<lt_session::ListenFailed>(&e)) {
    if (!listen_error) listen_error = lf->message;
  } else if (auto* st = std::get_if<lt_session::NodeStats>(&e)) {
    stats[st->local_endpoint] = *st;
    ++stats_epoch;
  } else if (auto* item = std::get_if<lt_session::MutableItem>(&e)) {
    HandleItem(*item);
  } else if (auto* put = std::get_if<lt_session::PutDone>(&e)) {
    auto [begin, end] = puts.equal_range(TargetOf(put->key, base::AsBytes(put->salt)));
    for (auto it = begin; it != end; ++it) {
      if (it->second->done) continue;
      it->second->done = true;
      it->second->successes = put->successes;
      break;
    }
  } else if (auto* t = std::get_if<lt_session::TraversalDone>(&e)) {
    auto [begin, end] = traversals.equal_range(t->target);
    for (auto it = begin; it != end; ++it) *it->second = true;
  }
}

void Server::Impl::HandleItem(const lt_session::MutableItem& m) {
  const Target target = TargetOf(m.key, base::AsBytes(m.salt));
  auto [begin, end] = gets.equal_range(target);
  if (begin == end) return;
  std::optional<Item> candidate;
  if (m.found && VerifyItem(m.key, base::AsBytes(m.salt), m.seq, m.raw_value, m.signature)) {
    candidate = Item{base::Bytes(m.key.begin(), m.key.end()), base::ToBytes(m.salt), m.seq, m.raw_value,
                     base::Bytes(m.signature.begin(), m.signature.end())};
  }
  bool completed = false;
  for (auto it = begin; it != end; ++it) {
    Get& g = *it->second;
    if (g.done) continue;
    if (candidate && (!g.best || candidate->seq >= g.best->seq)) g.best = candidate;
    // The authoritative answer ends the oldest lookup of this target.
    if (m.authoritative && !completed) {
      g.done = true;
      completed = true;
    }
  }
}

void Server::Impl::Close() {
  if (closed) return;
  closed = true;
  // Waits for the library's threads; a DHT-only session stops within a few
  // milliseconds.
  session.reset();
  changed.Notify();
}

asio::awaitable<base::Error> Server::Impl::WaitLoop(std::shared_ptr<Impl> self, std::function<bool()> pred) {
  const std::optional<base::TimePoint> no_deadline;
  while (!pred()) {
    if (self->closed) co_return ClosedError();
    const auto wake = co_await self->changed.Wait(no_deadline);
    if (wake == base::Notifier::Wake::kCancelled) co_return base::Canceled();
  }
  co_return base::Error();
}

asio::awaitable<base::Error> Server::Impl::WaitFor(std::shared_ptr<Impl> self, base::Token token,
                                                   std::function<bool()> pred) {
  co_return co_await base::RunUnder(std::move(token), WaitLoop(self, std::move(pred)));
}

asio::awaitable<base::Error> Server::Impl::RefreshStats(std::shared_ptr<Impl> self, base::Token token) {
  if (self->closed) co_return ClosedError();
  const uint64_t epoch = self->stats_epoch;
  self->session->PostStats();
  base::Token bounded = token.WithTimeout(kStatsTimeout);
  base::Error err = co_await WaitFor(self, bounded, [self, epoch] { return self->stats_epoch != epoch; });
  // A node that does not report within the bound keeps its last count.
  if (err && !token.Done() && !self->closed) co_return base::Error();
  co_return err;
}

asio::awaitable<base::Error> Server::Impl::EnsureStarted(std::shared_ptr<Impl> self, base::Token token) {
  if (base::Error err = co_await RefreshStats(self, token)) co_return err;
  if (self->NumNodes() > 0) co_return base::Error();
  auto nodes = co_await base::RunUnder(token, ResolveStartingNodes(self->starting));
  if (!nodes.ok()) {
    if (token.Done()) co_return nodes.error();
    co_return base::Error::Wrap("getting starting nodes", nodes.error());
  }
  if (self->closed) co_return ClosedError();
  for (const NodeAddr& n : *nodes) self->session->AddNode(n.ip, n.port);
  // A contact enters the table once it answers; without one the traversal
  // would have nowhere to go.
  const auto until = std::chrono::steady_clock::now() + kFirstContactWait;
  while (self->NumNodes() == 0 && std::chrono::steady_clock::now() < until) {
    if (base::Error err = co_await base::Sleep(token, kFirstContactPoll)) co_return err;
    if (base::Error err = co_await RefreshStats(self, token)) co_return err;
  }
  co_return base::Error();
}

asio::awaitable<base::Error> Server::Impl::Bootstrap(std::shared_ptr<Impl> self, base::Token token) {
  if (self->closed) co_return ClosedError();
  if (base::Error err = co_await EnsureStarted(self, token)) co_return err;
  // A traversal towards our own ID meets the nodes that belong in our table.
  Target own{};
  for (const auto& [ep, s] : self->stats) {
    if (s.running) own = s.id;
  }
  auto done = std::make_shared<bool>(false);
  auto entry = self->traversals.emplace(own, done);
  self->session->Traverse(own);
  base::Error err = co_await WaitFor(self, token, [done] { return *done; });
  if (!self->closed) self->traversals.erase(entry);
  if (err) co_return err;
  if (base::Error stats_err = co_await RefreshStats(self, token)) co_return stats_err;
  if (self->NumNodes() == 0) co_return base::Error::New("no DHT node answered");
  co_return base::Error();
}

asio::awaitable<base::Error> Server::Impl::Publish(std::shared_ptr<Impl> self, base::Token token,
                                                   base::Bytes public_key, base::Bytes private_key,
                                                   base::Bytes salt, base::Bytes value) {
  if (base::Error err = CheckPublishable(public_key, private_key, salt, value.size())) {
    co_return base::Error::Wrap("dht put", err);
  }
  if (self->closed) co_return base::Error::Wrap("dht put", ClosedError());
  if (base::Error err = co_await EnsureStarted(self, token)) co_return base::Error::Wrap("dht put", err);

  const Target target = TargetOf(public_key, salt);
  auto& last = self->last_seq[target];
  if (!last) last = std::make_shared<std::atomic<int64_t>>(0);
  auto put = std::make_shared<Put>();
  auto entry = self->puts.emplace(target, put);

  // Runs on the library's thread once the get traversal has settled, with the
  // highest sequence number among the validly signed answers (0 without
  // any). An equal number would be acknowledged and ignored by the storers,
  // so this process never reuses one of its own.
  auto fill = [last, private_key, salt, raw = EncodeBencodeString(value)](int64_t network_seq) {
    int64_t prev = last->load();
    int64_t next = 0;
    do {
      next = std::max(network_seq, prev) + 1;
    } while (!last->compare_exchange_weak(prev, next));
    lt_session::Fill f;
    f.seq = next;
    // Signing cannot fail with a key of the right size; a zero signature
    // would only be refused by the storing nodes.
    if (auto sig = SignItem(private_key, salt, next, raw); sig.ok()) f.signature = *sig;
    return f;
  };
  self->session->PutMutable(KeyArray(public_key), AsString(salt), AsString(value), std::move(fill));
  base::Error err = co_await WaitFor(self, token, [put] { return put->done; });
  if (!self->closed) self->puts.erase(entry);
  if (err) co_return base::Error::Wrap("dht put", err);
  co_return base::Error();
}

asio::awaitable<base::Result<base::Bytes>> Server::Impl::Lookup(std::shared_ptr<Impl> self, base::Token token,
                                                                base::Bytes public_key, base::Bytes salt) {
  if (public_key.size() != kPublicKeySize) {
    co_return base::Error::New("dht get: public key is " + std::to_string(public_key.size()) + " bytes, want " +
                               std::to_string(kPublicKeySize));
  }
  if (self->closed) co_return base::Error::Wrap("dht get", ClosedError());
  if (base::Error err = co_await EnsureStarted(self, token)) co_return base::Error::Wrap("dht get", err);
  const Target target = TargetOf(public_key, salt);
  auto get = std::make_shared<Get>();
  auto entry = self->gets.emplace(target, get);
  self->session->GetMutable(KeyArray(public_key), AsString(salt));
  base::Error err = co_await WaitFor(self, token, [get] { return get->done; });
  if (!self->closed) self->gets.erase(entry);
  if (err) co_return base::Error::Wrap("dht get", err);
  if (!get->best) co_return base::Error::New("dht get: value not found");
  co_return OpenItem(*get->best, public_key, salt);
}

// ------------------------------------------------------------------ Server --

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Close(); }

asio::awaitable<base::Result<std::unique_ptr<Server>>> Server::Start(asio::any_io_executor ex, Options options) {
  auto impl = std::make_shared<Impl>(ex, std::move(options));
  if (base::Error err = impl->Open()) co_return err;
  std::unique_ptr<Server> server(new Server(impl));
  // The node runs once its UDP socket is open; calls made before are lost.
  base::Token start = base::Token().WithTimeout(kStartTimeout);
  base::Error err = co_await Impl::WaitFor(impl, start, [impl] { return impl->listening || impl->listen_error; });
  if (!err && !impl->listening) {
    // Other addresses may still open.
    err = co_await base::Sleep(base::Token(), 200ms);
  }
  if (err) co_return base::Error::Wrap("start dht node", err);
  if (!impl->listening) co_return base::Error::New(*impl->listen_error);
  for (int i = 0; i < 10 && !impl->Running(); ++i) {
    if (base::Error stats_err = co_await Impl::RefreshStats(impl, start)) co_return stats_err;
  }
  if (!impl->Running()) {
    co_return base::Error::New("the DHT does not run on any of the listen addresses (loopback-only addresses "
                               "need an explicit listen address)");
  }
  for (const auto& [ep, s] : impl->stats) {
    if (!s.running) continue;
    if (impl->addr.empty() || (impl->addr.front() == '[' && ep.front() != '[')) impl->addr = ep;
  }
  co_return server;
}

asio::awaitable<base::Error> Server::Bootstrap(base::Token token) { return Impl::Bootstrap(impl_, std::move(token)); }

size_t Server::NumNodes() const {
  // The count comes back as an event; the next call sees it.
  if (impl_->session) impl_->session->PostStats();
  return impl_->NumNodes();
}

std::string Server::Addr() const { return impl_->addr; }

void Server::Close() { impl_->Close(); }

asio::awaitable<base::Error> Server::Publish(base::Token token, base::ByteView public_key,
                                             base::ByteView private_key, base::ByteView salt, base::ByteView value) {
  return Impl::Publish(impl_, std::move(token), base::Bytes(public_key.begin(), public_key.end()),
                       base::Bytes(private_key.begin(), private_key.end()), base::Bytes(salt.begin(), salt.end()),
                       base::Bytes(value.begin(), value.end()));
}

asio::awaitable<base::Result<base::Bytes>> Server::Lookup(base::Token token, base::ByteView public_key,
                                                          base::ByteView salt) {
  return Impl::Lookup(impl_, std::move(token), base::Bytes(public_key.begin(), public_key.end()),
                      base::Bytes(salt.begin(), salt.end()));
}

}  // namespace torv::dht
