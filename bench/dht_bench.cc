// Publish and lookup latency in a loopback ring of 8 DHT nodes, beside
// bittorrent-dht's own put and get in the same ring; and the resident memory
// of a process that runs one DHT node.
//
//   dht_bench [runs]     (default 15) the ring
//   dht_bench --rss      one node: resident memory before and after Start
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "crypto/crypto.h"
#include "dht/item.h"
#include "dht/test_ring.h"
#include "js_dht.h"
#include "support/run_for.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using torv::dht::Server;

// Takes the vector by value, so sorting does not reorder the caller's samples; an empty set gives
// 0. With an even count it averages the two middle values: {4,1,3,2} sorts to 1,2,3,4 and gives
// (2+3)/2 = 2.5, while {3,1,2} gives 2.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Reads the process's resident set size in KiB from the VmRSS line of /proc/self/status, or
// returns -1 when that line is not found.
long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 is a prefix test. atol starts just past the six characters of
    // "VmRSS:", skips the padding and stops at the " kB" unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Measures resident memory before Start and two seconds after it succeeds. The two-second sleep
// gives the node time to run before the second reading.
int Rss() {
  asio::io_context io;
  const long before = RssKiB();
  long after = -1;
  bool ok = testing_support::RunFor(io, [&]() -> asio::awaitable<void> {
    torv::dht::Options options;
    options.no_security = true;
    options.bootstrap_nodes = {"127.0.0.1:9"};
    auto server = co_await Server::Start(co_await asio::this_coro::executor, options);
    if (!server.ok()) co_return;
    co_await base::Sleep(base::Token(), 2s);
    after = RssKiB();
  }, std::chrono::seconds(120));
  // after stays -1 if Start failed or RunFor gave up after 120 s, so both cases exit with 1 and
  // print nothing.
  if (!ok || after < 0) return 1;
  std::printf("dht node: resident memory %.1f MB before start, %.1f MB with one DHT node (+%.1f MB)\n",
              before / 1024.0, after / 1024.0, (after - before) / 1024.0);
  return 0;
}

// Runs the torv publish and lookup series first, then the same count of puts and gets through
// bittorrent-dht. Each side keeps only the runs that fully succeeded.
int Ring(int runs) {
  asio::io_context io;
  std::vector<double> put_ms, get_ms, js_put_ms, js_get_ms;
  bool ok = testing_support::RunFor(io, [&]() -> asio::awaitable<void> {
    auto ring = co_await torv::dht::testing::StartRing(8);
    if (!ring.ok()) {
      std::fprintf(stderr, "ring: %s\n", ring.error().Message().c_str());
      co_return;
    }
    auto& r = *ring;
    auto keys = crypto::Ed25519Generate();
    // Each run uses a new salt with the same key, so every publish writes a fresh item under its
    // own target.
    for (int i = 0; i < runs; ++i) {
      const std::string salt = "bench-" + std::to_string(i);
      const std::string value(200, 'v');
      const auto t0 = Clock::now();
      // Publishes from node 1 + i % 7 and looks up from three places further on, so both stay
      // within nodes 1 to 7. For example, i = 0 uses nodes 1 and 4, and i = 5 uses nodes 6 and 2.
      // t1 both ends the publish timing and starts the lookup timing.
      base::Error err = co_await r[1 + i % 7]->Publish(base::Token().WithTimeout(30s), keys->public_key,
                                                       keys->private_key, base::AsBytes(salt), base::AsBytes(value));
      const auto t1 = Clock::now();
      auto got = co_await r[1 + (i + 3) % 7]->Lookup(base::Token().WithTimeout(30s), keys->public_key,
                                                     base::AsBytes(salt));
      const auto t2 = Clock::now();
      // A failed run adds to neither vector, which keeps put_ms and get_ms the same length.
      if (err || !got.ok()) {
        std::fprintf(stderr, "run %d failed\n", i);
        continue;
      }
      put_ms.push_back(Ms(t1 - t0));
      get_ms.push_back(Ms(t2 - t1));
    }
    if (auto why = interop::DhtPeerUnavailable()) {
      std::printf("bittorrent-dht: skipped (%s)\n", why->c_str());
      co_return;
    }
    // The JS peer joins the ring through nodes 0 and 1.
    interop::JsDht js({r[0]->Addr(), r[1]->Addr()});
    if (!js.ok()) co_return;
    const std::string seed = base::HexEncode(base::Bytes(32, 0x33));
    // The public key comes from the same seed the JS side signs with. The target built from it and
    // the salt therefore names the item that the put stores.
    const auto pub = crypto::Ed25519FromSeed(base::Bytes(32, 0x33))->public_key;
    for (int i = 0; i < runs; ++i) {
      const std::string salt = base::HexEncode(base::AsBytes("js-bench-" + std::to_string(i)));
      const std::string target =
          base::HexEncode(torv::dht::TargetOf(pub, *base::HexDecode(salt)));
      auto put = js.Command({{"cmd", "put"}, {"seed", seed}, {"salt", salt},
                             {"value", base::HexEncode(base::Bytes(200, 'v'))}, {"seq", 1}});
      auto get = js.Command({{"cmd", "get"}, {"target", target}, {"salt", salt}});
      // The JS timings come from the ms field of each reply, as measured on the JS side, not from
      // this process's clock.
      if (!put.value("ok", false) || !get.value("found", false)) continue;
      js_put_ms.push_back(put.value("ms", 0.0));
      js_get_ms.push_back(get.value("ms", 0.0));
    }
  }, std::chrono::seconds(120));
  // Only the torv series decides success. A ring in which every torv run failed reports failure
  // even if bittorrent-dht runs succeeded.
  if (!ok || put_ms.empty()) {
    std::fprintf(stderr, "dht ring benchmark failed\n");
    return 1;
  }
  std::printf("dht ring of 8 on loopback, median of %zu runs: torv publish %.1f ms, lookup %.1f ms\n",
              put_ms.size(), Median(put_ms), Median(get_ms));
  if (!js_put_ms.empty()) {
    std::printf("  bittorrent-dht in the same ring, median of %zu runs: put %.1f ms, get %.1f ms\n",
                js_put_ms.size(), Median(js_put_ms), Median(js_get_ms));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--rss") == 0) return Rss();
  // Any first argument other than --rss is a run count. Text that atoi reads as 0, and negative
  // counts, become 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  return Ring(runs);
}
