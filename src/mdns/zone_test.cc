/*
 * Checks the Zone built from one example service with one IPv4 and one IPv6 address. It covers the
 * order and TTL of the records from All, and the answer types, extra types and shared flag that
 * Answer gives for a table of queries. It also checks that Of refuses a 64-byte label or a
 * 300-byte TXT string.
 */
#include "mdns/zone.h"

#include <gtest/gtest.h>

namespace mdns {
namespace {

Zone Example() {
  ServiceInfo info;
  info.instance = "inst";
  info.service = "_t._udp";
  info.host = "hostname";
  info.port = 4001;
  info.ips = {asio::ip::make_address("10.1.0.2"), asio::ip::make_address("fd00::2")};
  info.txt = {"dnsaddr=/ip4/10.1.0.2/tcp/1"};
  return *Zone::Of(info);
}

Message Query(std::string_view name, uint16_t type) {
  Message q;
  q.questions.push_back(Question{Name::Dotted(name), type, false});
  return q;
}

std::vector<uint16_t> Types(const std::vector<Record>& records) {
  std::vector<uint16_t> out;
  for (const Record& r : records) out.push_back(r.type);
  return out;
}

TEST(ZoneTest, AllRecordsCarryTheTTLAndNames) {
  const Zone z = Example();
  const auto all = z.All(kDefaultTTL);
  EXPECT_EQ(Types(all), (std::vector<uint16_t>{kTypePTR, kTypeSRV, kTypeTXT, kTypeA, kTypeAAAA}));
  for (const Record& r : all) EXPECT_EQ(r.ttl, 3200u);
  EXPECT_EQ(all[0].ptr, Name::Dotted("inst._t._udp.local"));
  EXPECT_EQ(all[1].srv.target, Name::Dotted("hostname.local"));
  EXPECT_EQ(all[1].srv.port, 4001);
  // All(0) gives the goodbye set, with every TTL 0.
  for (const Record& r : z.All(0)) EXPECT_EQ(r.ttl, 0u);
}

TEST(ZoneTest, Answers) {
  const Zone z = Example();
  struct Case {
    const char* what;
    Message query;
    std::vector<uint16_t> answers, extra;
    bool shared;
  };
  Message known = Query("_t._udp.local", kTypePTR);
  // All(2000)[0] is the PTR with TTL 2000, at least half of 3200, so it suppresses the answer.
  known.answers.push_back(z.All(2000)[0]);
  Message stale_known = Query("_t._udp.local", kTypePTR);
  // TTL 1000 is under 1600, so the PTR is sent again with its extras.
  stale_known.answers.push_back(z.All(1000)[0]);
  Message response = Query("_t._udp.local", kTypePTR);
  response.response = true;
  // The browse case asks with different letter case, checking that names match regardless of case.
  const Case cases[] = {
      {"browse", Query("_T._UDP.local", kTypePTR), {kTypePTR}, {kTypeSRV, kTypeTXT, kTypeA, kTypeAAAA}, true},
      {"any on the service", Query("_t._udp.local", kTypeANY), {kTypePTR}, {kTypeSRV, kTypeTXT, kTypeA, kTypeAAAA},
       true},
      {"srv", Query("inst._t._udp.local", kTypeSRV), {kTypeSRV}, {kTypeA, kTypeAAAA}, false},
      {"txt", Query("inst._t._udp.local", kTypeTXT), {kTypeTXT}, {}, false},
      {"any on the instance", Query("inst._t._udp.local", kTypeANY), {kTypeSRV, kTypeTXT}, {kTypeA, kTypeAAAA},
       false},
      {"aaaa", Query("hostname.local", kTypeAAAA), {kTypeAAAA}, {}, false},
      {"other service", Query("_u._udp.local", kTypePTR), {}, {}, false},
      {"other instance", Query("other._t._udp.local", kTypeSRV), {}, {}, false},
      {"known answer with half its life", known, {}, {}, false},
      {"known answer nearly expired", stale_known, {kTypePTR}, {kTypeSRV, kTypeTXT, kTypeA, kTypeAAAA}, true},
      {"a response is no query", response, {}, {}, false},
  };
  // Types keeps record order, so a change in the order Answer adds records also fails these cases.
  for (const Case& c : cases) {
    const Reply r = z.Answer(c.query);
    EXPECT_EQ(Types(r.answers), c.answers) << c.what;
    EXPECT_EQ(Types(r.extra), c.extra) << c.what;
    EXPECT_EQ(r.shared, c.shared) << c.what;
  }
}

TEST(ZoneTest, RefusesNamesDNSCannotCarry) {
  ServiceInfo info;
  info.instance = std::string(64, 'a');
  info.service = "_t._udp";
  info.host = "h";
  EXPECT_FALSE(Zone::Of(info).ok());
  info.instance = "i";
  // The instance is valid again, so only the 300-byte TXT string can cause the refusal.
  info.txt = {std::string(300, 'x')};
  EXPECT_FALSE(Zone::Of(info).ok());
}

}  // namespace
}  // namespace mdns
