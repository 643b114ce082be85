// One member of the hole-punching scenario, run inside a test namespace.
//
//   nat_peer listen <seed> <listen> <switchboard>
//       reserves on the switchboard, serves echo on direct connections only,
//       prints "ready <peer id>", and runs until terminated.
//   nat_peer dial <seed> <listen> <switchboard> <target id>
//       reaches the target through the switchboard, waits for the hole
//       punch, then echoes 8 MiB on a stream that needs a direct connection;
//       prints "direct <ms>" or "no direct", then "echo ok" or "echo failed: <why>".
#include <unistd.h>

#include <asio/io_context.hpp>
#include <cstdio>
#include <iostream>
#include <asio/signal_set.hpp>

#include "base/async.h"
#include "crypto/crypto.h"
#include "p2p/dcutr/dcutr.h"
#include "p2p/relay/client.h"
#include "support/echo.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using p2p::Bytes;
using p2p::ByteView;

constexpr char kEcho[] = "/nat-test/echo/1.0.0";

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

asio::awaitable<int> Listen(std::shared_ptr<p2p::Host> host, std::shared_ptr<p2p::relay::Client> client,
                            p2p::AddrInfo switchboard) {
  auto r = co_await client->Reserve(base::Token().WithTimeout(20s), switchboard);
  if (!r.ok()) {
    Say("reserve failed: " + r.error().Message());
    co_return 1;
  }
  Say("ready " + host->ID().ToString());
  co_return 0;
}

asio::awaitable<int> Dial(std::shared_ptr<p2p::Host> host, p2p::Multiaddr circuit, p2p::PeerId target) {
  const p2p::AddrInfo via{target, {circuit}};
  if (base::Error err = co_await host->Connect(base::Token().WithTimeout(20s), via)) {
    Say("relay dial failed: " + err.Message());
    co_return 1;
  }
  const auto start = Clock::now();
  while (!p2p::dcutr::HasDirect(*host, target) && Clock::now() - start < 15s) {
    co_await base::Sleep(base::Token(), 20ms);
  }
  if (p2p::dcutr::HasDirect(*host, target)) {
    Say("direct " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  } else {
    Say("no direct");
  }
  auto s = co_await host->NewStream(base::Token().WithTimeout(20s), target, std::string(kEcho));
  if (!s.ok()) {
    Say("echo failed: " + s.error().Message());
    co_return 0;
  }
  Bytes data(8 << 20);
  (void)crypto::RandomFill(data);
  auto back = co_await testing_support::EchoThrough(*s, data);
  const bool same = back.ok() && crypto::Sha256(*back) == crypto::Sha256(data);
  Say(same && !(*s)->Conn().limited ? "echo ok" : "echo failed: data differs");
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string role = argv[1];
  asio::io_context io;
  p2p::HostConfig config;
  config.listen = {*p2p::Multiaddr::Parse(argv[3])};
  auto key = *p2p::PrivateKey::FromEd25519Seed(Bytes(32, static_cast<uint8_t>(std::atoi(argv[2]))));
  auto host = *p2p::Host::New(io.get_executor(), key, config);
  auto client = p2p::relay::Client::Attach(host);
  p2p::dcutr::HolePuncher::Attach(host);
  host->SetStreamHandler(kEcho, [&io](std::shared_ptr<p2p::Stream> s) {
    base::Spawn(io.get_executor(), [](std::shared_ptr<p2p::Stream> st) -> asio::awaitable<void> {
      co_await testing_support::Echo(*st);
    }(std::move(s)));
  });
  const auto switchboard = *p2p::AddrInfoFromMultiaddr(*p2p::Multiaddr::Parse(argv[4]));
  int status = 1;
  bool done = false;
  if (role == "listen") {
    base::Spawn(io.get_executor(), [](auto h, auto c, auto sb, int* st, bool* d) -> asio::awaitable<void> {
      *st = co_await Listen(h, c, sb);
      if (*st != 0) *d = true;
    }(host, client, switchboard, &status, &done));
    // Serve until terminated (or a minute passes).
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](const std::error_code&, int) { io.stop(); });
    io.run_for(60s);
  } else if (role == "dial" && argc >= 6) {
    const auto circuit = *p2p::Multiaddr::Parse(std::string(argv[4]) + "/p2p-circuit");
    const auto target = *p2p::PeerId::Parse(argv[5]);
    base::Spawn(io.get_executor(), [](auto h, p2p::Multiaddr c, p2p::PeerId t, int* st, bool* d) -> asio::awaitable<void> {
      *st = co_await Dial(h, c, t);
      *d = true;
    }(host, circuit, target, &status, &done));
    const auto until = Clock::now() + 60s;
    while (!done && Clock::now() < until) io.run_one_for(100ms);
  }
  host->Close();
  std::cout.flush();
  _exit(status);
}
