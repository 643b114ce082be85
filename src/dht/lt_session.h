// The DHT library behind a narrow interface of plain types, so that its
// headers (and Boost's, whose Asio clashes with the standalone one) stay in
// lt_session.cc. Calls return at once; results come back as events.
//
// Thread safety: every method may be called from any thread. The notify
// callback runs on the library's thread and must only schedule a call to
// PopEvents elsewhere; the fill callback of PutMutable runs there too.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace torv::dht::lt_session {

struct Settings {
  std::string listen;  // the library's listen_interfaces
  bool enforce_node_id = true;
  bool loopback_ring = false;  // many nodes on one non-routable address
  int item_lifetime_seconds = 0;
};

struct ListenSucceeded {};
struct ListenFailed {
  std::string message;
};
// One DHT node (one per listen socket) and its routing table.
struct NodeStats {
  std::string local_endpoint;  // "ip:port" or "[ip]:port"
  std::array<uint8_t, 20> id{};
  bool running = false;  // an all-zero id means no node runs
  size_t nodes = 0;
};
struct MutableItem {
  std::array<uint8_t, 32> key{};
  std::string salt;
  bool found = false;
  int64_t seq = 0;
  base::Bytes raw_value;  // bencoded
  std::array<uint8_t, 64> signature{};
  bool authoritative = false;
};
struct PutDone {
  std::array<uint8_t, 32> key{};
  std::string salt;
  int successes = 0;
};
struct TraversalDone {
  std::array<uint8_t, 20> target{};
};
using Event = std::variant<ListenSucceeded, ListenFailed, NodeStats, MutableItem, PutDone, TraversalDone>;

// What the put stores, given the highest sequence number that validly signed
// answers carried (0 without any).
struct Fill {
  int64_t seq = 0;
  std::array<uint8_t, 64> signature{};
};
using FillFn = std::function<Fill(int64_t network_seq)>;

class Session {
 public:
  static base::Result<std::unique_ptr<Session>> Open(const Settings& settings, std::function<void()> notify);
  ~Session();  // stops the library's threads and waits for them

  std::vector<Event> PopEvents();
  // The library's own list of public bootstrap routers ("host:port,...").
  static std::string DefaultRouters();

  void AddNode(const std::string& ip, uint16_t port);
  void PostStats();
  // A traversal towards target; TraversalDone when it settles.
  void Traverse(const std::array<uint8_t, 20>& target);
  void GetMutable(const std::array<uint8_t, 32>& key, const std::string& salt);
  void PutMutable(const std::array<uint8_t, 32>& key, const std::string& salt, std::string payload, FillFn fill);

 private:
  struct State;
  explicit Session(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace torv::dht::lt_session
