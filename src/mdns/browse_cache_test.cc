/*
 * Tests BrowseCache by feeding it responses built from a Zone for one ServiceInfo, at times
 * counted from a fixed t0_, and checking what comes back from Feed, Missing, KnownAnswers and
 * size. Several tests cut the zone's answer list by position, and they rely on it starting with
 * the PTR record, then SRV and TXT, then the address records.
 */
#include "mdns/browse_cache.h"

#include <gtest/gtest.h>

#include "mdns/zone.h"

namespace mdns {
namespace {

using namespace std::chrono_literals;

// Every field is a fixed function of the instance label, so a fresh Info call serves as the
// expected value; the host becomes "h-" plus the label.
ServiceInfo Info(std::string instance, std::string service = "_t._udp") {
  ServiceInfo info;
  info.instance = instance;
  info.service = std::move(service);
  info.host = "h-" + instance;
  info.port = 4001;
  info.ips = {asio::ip::make_address("10.1.0.2")};
  info.txt = {"dnsaddr=/ip4/10.1.0.2/tcp/1/p2p/x", "other"};
  return info;
}

// Every record gets the same ttl, so a ttl of 0 turns the whole announcement into goodbyes.
Message Announce(const ServiceInfo& info, uint32_t ttl = kDefaultTTL) {
  Message m;
  m.response = true;
  m.answers = Zone::Of(info)->All(ttl);
  return m;
}

class BrowseCacheTest : public ::testing::Test {
 protected:
  // Info's default service "_t._udp" falls under this browsed name, so Info(x, "_u._udp") names a
  // service this cache must ignore.
  BrowseCache cache_{Name::Dotted("_t._udp.local")};
  Clock::time_point t0_ = Clock::now();
};

TEST_F(BrowseCacheTest, DeliversACompleteInstanceOnce) {
  auto got = cache_.Feed(Announce(Info("a")), t0_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].instance, "a");
  EXPECT_EQ(got[0].host, "h-a.local.");
  EXPECT_EQ(got[0].port, 4001);
  EXPECT_EQ(got[0].txt, Info("a").txt);
  EXPECT_EQ(got[0].ips, Info("a").ips);
  // The same records again, a second later, add nothing new, so an instance already delivered is
  // not handed over twice.
  EXPECT_TRUE(cache_.Feed(Announce(Info("a")), t0_ + 1s).empty());
}

TEST_F(BrowseCacheTest, DeliversAgainAfterGoodbyeOrExpiry) {
  ASSERT_EQ(cache_.Feed(Announce(Info("a")), t0_).size(), 1u);
  // The goodbye itself delivers nothing; by t0_ + 3s it has taken effect, the cache is empty, and
  // a fresh announcement at 4s is delivered anew.
  EXPECT_TRUE(cache_.Feed(Announce(Info("a"), 0), t0_ + 1s).empty());
  cache_.Expire(t0_ + 3s);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_EQ(cache_.Feed(Announce(Info("a")), t0_ + 4s).size(), 1u);

  // With a ttl of 10, b's records run out at t0_ + 10s, so Expire at 11s drops it and the
  // announcement at 12s counts as new.
  ASSERT_EQ(cache_.Feed(Announce(Info("b"), 10), t0_).size(), 1u);
  cache_.Expire(t0_ + 11s);
  EXPECT_EQ(cache_.Feed(Announce(Info("b"), 10), t0_ + 12s).size(), 1u);
}

TEST_F(BrowseCacheTest, WaitsForAnAddressAndAsksForWhatIsMissing) {
  Message ptr_only = Announce(Info("a"));
  // Keeping only the first answer leaves the PTR alone, so the cache asks for SRV and then TXT.
  ptr_only.answers.resize(1);
  EXPECT_TRUE(cache_.Feed(ptr_only, t0_).empty());
  auto missing = cache_.Missing(t0_);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].type, kTypeSRV);
  EXPECT_EQ(missing[1].type, kTypeTXT);

  Message no_addr = Announce(Info("a"));
  // With PTR, SRV and TXT known, the remaining two questions are about the SRV target's addresses.
  no_addr.answers.resize(3);
  EXPECT_TRUE(cache_.Feed(no_addr, t0_).empty());
  missing = cache_.Missing(t0_);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].name, Name::Dotted("h-a.local"));

  Message addr = Announce(Info("a"));
  // Only the address records remain; completion comes from the SRV and TXT stored by the earlier
  // feed.
  addr.answers.erase(addr.answers.begin(), addr.answers.begin() + 3);
  EXPECT_EQ(cache_.Feed(addr, t0_).size(), 1u);
  EXPECT_TRUE(cache_.Missing(t0_).empty());
}

TEST_F(BrowseCacheTest, IgnoresWhatNoPTRIntroduced) {
  struct Case {
    const char* what;
    Message msg;
  };
  Message other_service = Announce(Info("a", "_u._udp"));
  Message forged_txt = Announce(Info("a"));
  forged_txt.answers.erase(forged_txt.answers.begin());  // SRV, TXT and A without the PTR
  Message wrong_parent = Announce(Info("a"));
  wrong_parent.answers[0].ptr = Name::Dotted("a._u._udp.local");
  Message query = Announce(Info("a"));
  query.response = false;
  Message goodbye_first = Announce(Info("a"), 0);
  // All cases share one cache, so each case must also leave it empty for the next case's check to
  // mean anything.
  for (const Case& c : {Case{"other service", other_service}, Case{"records without PTR", forged_txt},
                        Case{"PTR to another service", wrong_parent}, Case{"a query", query},
                        Case{"goodbye of an unknown instance", goodbye_first}}) {
    EXPECT_TRUE(cache_.Feed(c.msg, t0_).empty()) << c.what;
    EXPECT_EQ(cache_.size(), 0u) << c.what;
  }
}

TEST_F(BrowseCacheTest, KnownAnswersOnlyWithHalfTheirLifeLeft) {
  // A ttl of 100 s: at 10 s, 90 s are left, more than half, and the record is listed with its
  // remaining ttl; at 60 s only 40 s are left, so it is not.
  ASSERT_EQ(cache_.Feed(Announce(Info("a"), 100), t0_).size(), 1u);
  ASSERT_EQ(cache_.KnownAnswers(t0_ + 10s).size(), 1u);
  EXPECT_EQ(cache_.KnownAnswers(t0_ + 10s)[0].ttl, 90u);
  EXPECT_TRUE(cache_.KnownAnswers(t0_ + 60s).empty());
}

TEST_F(BrowseCacheTest, BoundsTheInstancesKept) {
  // 522 distinct instances are fed; the cache stops at kMaxInstances.
  for (size_t i = 0; i < kMaxInstances + 10; i++) (void)cache_.Feed(Announce(Info("i" + std::to_string(i))), t0_);
  EXPECT_EQ(cache_.size(), kMaxInstances);
}

}  // namespace
}  // namespace mdns
