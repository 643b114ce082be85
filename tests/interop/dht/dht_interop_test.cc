// torv's DHT node and bittorrent-dht (an independent BEP 44 implementation)
// in one loopback ring: each stores items the other finds and verifies.
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "dht/item.h"
#include "dht/test_ring.h"
#include "js_dht.h"
#include "support/co_assert.h"
#include "support/loop.h"

namespace {

using namespace std::chrono_literals;
using base::AsBytes;
using torv::dht::Server;

struct Keys {
  std::string seed_hex;
  base::Bytes pub, priv;
};
Keys FromSeed(uint8_t fill) {
  const base::Bytes seed(32, fill);
  auto k = crypto::Ed25519FromSeed(seed);
  return {base::HexEncode(seed), base::Bytes(k->public_key.begin(), k->public_key.end()),
          base::Bytes(k->private_key.begin(), k->private_key.end())};
}
std::string Hex(std::string_view s) { return base::HexEncode(AsBytes(s)); }
std::string TargetHex(const Keys& k, std::string_view salt) {
  return base::HexEncode(torv::dht::TargetOf(k.pub, AsBytes(salt)));
}
std::string Text(const base::Result<base::Bytes>& r) {
  return r.ok() ? std::string(base::AsChars(*r)) : "error: " + r.error().Message();
}
base::Token Within(base::Duration d) { return base::Token().WithTimeout(d); }

TEST(DhtInterop, ItemsCrossBothWays) {
  if (auto why = interop::DhtPeerUnavailable()) GTEST_SKIP() << *why;
  asio::io_context io;
  testing_support::RunOnLoop(io, [&]() -> asio::awaitable<void> {
    auto ring = co_await torv::dht::testing::StartRing(4);
    CO_ASSERT_TRUE(ring.ok());
    auto& r = *ring;
    interop::JsDht js({r[0]->Addr(), r[1]->Addr()});
    CO_ASSERT_TRUE(js.ok());

    // torv puts; bittorrent-dht finds the item and checks its signature.
    const Keys t = FromSeed(0x11);
    EXPECT_FALSE(co_await r[1]->Publish(Within(20s), t.pub, t.priv, AsBytes("torv-salt"), AsBytes("from torv")));
    nlohmann::json got = js.Command({{"cmd", "get"}, {"target", TargetHex(t, "torv-salt")}, {"salt", Hex("torv-salt")}});
    EXPECT_EQ(got.value("found", false), true) << got.dump();
    EXPECT_EQ(got.value("verified", false), true) << got.dump();
    EXPECT_EQ(got.value("k", ""), base::HexEncode(t.pub));
    EXPECT_EQ(got.value("v", ""), Hex("from torv"));
    EXPECT_EQ(got.value("seq", -1), 1);

    // bittorrent-dht puts, with and without salt; torv finds and verifies.
    const Keys j = FromSeed(0x22);
    nlohmann::json put = js.Command(
        {{"cmd", "put"}, {"seed", j.seed_hex}, {"salt", Hex("js-salt")}, {"value", Hex("from bittorrent-dht")}, {"seq", 7}});
    EXPECT_EQ(put.value("ok", false), true) << put.dump();
    EXPECT_GT(put.value("stored", 0), 0) << put.dump();
    EXPECT_EQ(put.value("target", ""), TargetHex(j, "js-salt"));
    EXPECT_EQ(Text(co_await r[2]->Lookup(Within(20s), j.pub, AsBytes("js-salt"))), "from bittorrent-dht");
    put = js.Command({{"cmd", "put"}, {"seed", j.seed_hex}, {"salt", ""}, {"value", Hex("no salt")}, {"seq", 1}});
    EXPECT_EQ(put.value("ok", false), true) << put.dump();
    EXPECT_EQ(Text(co_await r[3]->Lookup(Within(20s), j.pub, {})), "no salt");

    // Sequence numbers carry across: after bittorrent-dht stored seq 41 on
    // torv's target, torv's next publication is 42 and replaces it.
    put = js.Command(
        {{"cmd", "put"}, {"seed", t.seed_hex}, {"salt", Hex("torv-salt")}, {"value", Hex("js overwrite")}, {"seq", 41}});
    EXPECT_EQ(put.value("ok", false), true) << put.dump();
    EXPECT_EQ(Text(co_await r[2]->Lookup(Within(20s), t.pub, AsBytes("torv-salt"))), "js overwrite");
    EXPECT_FALSE(co_await r[3]->Publish(Within(20s), t.pub, t.priv, AsBytes("torv-salt"), AsBytes("torv again")));
    got = js.Command({{"cmd", "get"}, {"target", TargetHex(t, "torv-salt")}, {"salt", Hex("torv-salt")}});
    EXPECT_EQ(got.value("verified", false), true) << got.dump();
    EXPECT_EQ(got.value("seq", -1), 42) << got.dump();
    EXPECT_EQ(got.value("v", ""), Hex("torv again"));
  }, std::chrono::seconds(120));  // fails the test when it does not end in time
}

}  // namespace
