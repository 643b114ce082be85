// One party of the member scenarios, run inside a test namespace.
//
//   node_peer switchboard <listen>
//       runs a switchboard; prints "ready <address>", and on SIGTERM
//       "relayed <bytes>" (what it carried through relayed connections).
//   node_peer member <secret> <name> <switchboard|->
//       brings a member up (public with a switchboard, else LAN only) and
//       serves an echo service on 127.0.0.1:7777; prints "ready".
//   node_peer reach <secret> <name> <switchboard|-> <member> <runs>
//       brings a member up the same way and, runs times on a fresh host:
//       opens a forward to the member's echo service (through the
//       switchboard, or on the LAN with "-"), echoes 8 MiB, then pings it.
//       Prints "forward open <ms>", "forward ok" or "forward failed after <ms>: <why>",
//       then "ping direct=<true|false> <ms>" or "ping failed: <why>".
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <iostream>

#include "base/async.h"
#include "crypto/crypto.h"
#include "node/presence.h"
#include "node/streams.h"
#include "p2p/tcp/tcp.h"
#include "support/echo.h"
#include "switchboard/switchboard.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using p2p::Bytes;
using torv::node::Presence;

constexpr uint16_t kEchoPort = 7777;

void Say(const std::string& line) { std::cout << line << std::endl; }

long Ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

asio::awaitable<std::shared_ptr<Presence>> Up(std::string secret, std::string name, std::string switchboard) {
  std::vector<std::string> sbs;
  if (switchboard != "-") sbs.push_back(switchboard);
  auto up = co_await torv::node::BringUp(base::Token().WithTimeout(20s), secret, name, "test", sbs, {});
  if (!up.ok()) {
    Say("bring-up failed: " + up.error().Message());
    co_return nullptr;
  }
  co_return up->presence;
}

asio::awaitable<void> ReachOnce(std::string secret, std::string name, std::string switchboard, std::string member) {
  auto self = co_await Up(secret, name, switchboard);
  if (!self) co_return;
  std::shared_ptr<torv::node::LANDiscovery> lan;
  torv::node::ReachFallback via;
  if (switchboard == "-") {
    lan = self->LAN;
  } else {
    via = [switchboard](base::Token) -> asio::awaitable<base::Result<torv::network::ReachInfo>> {
      co_return torv::network::ReachInfo{{switchboard}};
    };
  }
  p2p::Host& host = *self->Host;
  // As in a running node: reservations made, the LAN table filled.
  co_await base::Sleep(base::Token(), 1s);
  auto start = Clock::now();
  auto s = co_await torv::node::OpenForward(base::Token().WithTimeout(60s), host, secret, member, lan, via, kEchoPort);
  if (s.ok()) {
    Say("forward open " + std::to_string(Ms(start)));
    Bytes data(8 << 20);
    (void)crypto::RandomFill(data);
    auto back = co_await testing_support::EchoThrough(*s, data);
    Say(back.ok() && crypto::Sha256(*back) == crypto::Sha256(data) ? "forward ok" : "forward failed: data differs");
    (*s)->Close();
  } else {
    Say("forward failed after " + std::to_string(Ms(start)) + ": " + s.error().Message());
  }
  start = Clock::now();
  auto direct = co_await torv::node::Ping(base::Token().WithTimeout(60s), host, secret, member, lan, via);
  if (direct.ok()) {
    Say(std::string("ping direct=") + (*direct ? "true " : "false ") + std::to_string(Ms(start)));
  } else {
    Say("ping failed: " + direct.error().Message());
  }
  (void)self->Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string role = argv[1];
  asio::io_context io;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  std::shared_ptr<Presence> member;
  std::optional<torv::switchboard::Switchboard> sb;
  bool done = false;
  if (role == "switchboard") {
    auto made = torv::switchboard::New(io.get_executor(), *p2p::PrivateKey::FromEd25519Seed(Bytes(32, 9)), {argv[2]});
    if (!made.ok()) {
      Say("switchboard failed: " + made.error().Message());
      return 1;
    }
    sb = *made;
    Say("ready " + (*torv::switchboard::FullAddrs(*sb->host)).at(0));
  } else if (role == "member" && argc == 5) {
    auto listener = p2p::tcp::Listener::Listen(io.get_executor(), *p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/7777"));
    if (!listener.ok()) return 1;
    base::Spawn(io.get_executor(), testing_support::ServeTcp(std::move(*listener), testing_support::Echo));
    base::Spawn(io.get_executor(), [](std::string secret, std::string name, std::string switchboard,
                                      std::shared_ptr<Presence>* out) -> asio::awaitable<void> {
      *out = co_await Up(secret, name, switchboard);
      if (*out) Say("ready");
    }(argv[2], argv[3], argv[4], &member));
  } else if (role == "reach" && argc == 7) {
    base::Spawn(io.get_executor(), [](std::string secret, std::string name, std::string switchboard,
                                      std::string target, int runs, bool* finished) -> asio::awaitable<void> {
      for (int i = 0; i < runs; ++i) co_await ReachOnce(secret, name, switchboard, target);
      *finished = true;
    }(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]), &done));
  } else {
    return 2;
  }
  signals.async_wait([&done](const std::error_code&, int) { done = true; });
  // Bounded: a scenario never needs more than a few minutes.
  const auto until = Clock::now() + 5min;
  while (!done && Clock::now() < until) io.run_one_for(100ms);
  if (sb) {
    Say("relayed " + std::to_string(sb->svc->RelayedBytes()));
    (void)sb->Close();
  }
  if (member) (void)member->Close();
  std::cout.flush();
  _exit(0);
}
