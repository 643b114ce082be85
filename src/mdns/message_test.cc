/*
 * Tests the mDNS wire codec and the Name type by what they accept and produce. Each record type is
 * encoded, decoded back and compared field by field. Encode must fail on records DNS cannot hold.
 * Decode is fed hand-built datagrams that are malformed, oversized, loop through compression
 * pointers, carry TSIG records or use other classes and types, and must either fail or yield
 * nothing usable. Ptr, Header, Cat and the rr lambda assemble these records and byte strings.
 */
#include "mdns/message.h"

#include <gtest/gtest.h>

namespace mdns {
namespace {

// Builds a shared PTR record from the service name to "<instance>.<service>", with the instance
// added as one label by Prepend.
Record Ptr(std::string_view service, std::string_view instance, uint32_t ttl) {
  Record r;
  r.name = Name::Dotted(service);
  r.type = kTypePTR;
  r.ttl = ttl;
  r.ptr = Name::Dotted(service).Prepend(std::string(instance));
  return r;
}

TEST(NameTest, ComparesWithoutCaseAndSplitsAtDots) {
  EXPECT_EQ(Name::Dotted("_A._udp.Local"), Name::Dotted("_a._UDP.local."));
  EXPECT_FALSE(Name::Dotted("_a._udp.local") == Name::Dotted("_b._udp.local"));
  // Prepend keeps a dotted instance as one label, so "inst.with.dots" plus "x" and "local" gives 3
  // labels, not 5.
  EXPECT_EQ(Name::Dotted("x.local").Prepend("inst.with.dots").labels.size(), 3u);
  EXPECT_EQ(Name::Dotted("a.b.c").Parent(), Name::Dotted("b.c"));
  EXPECT_EQ(Name::Dotted("").Key(), ".");
}

TEST(MessageTest, RoundTripsEveryRecordType) {
  Message m;
  m.id = 7;
  m.response = true;
  m.answers.push_back(Ptr("_x._udp.local", "inst", 3200));
  Record srv;
  srv.name = Name::Dotted("inst._x._udp.local");
  srv.type = kTypeSRV;
  srv.cache_flush = true;
  srv.ttl = 120;
  srv.srv = Srv{1, 2, 4001, Name::Dotted("host.local")};
  m.extra.push_back(srv);
  // txt, a and aaaa start as copies of srv, so each keeps its name, TTL and cache_flush unless
  // reassigned.
  Record txt = srv;
  txt.type = kTypeTXT;
  // The empty middle string checks that a zero-length TXT string survives the round trip.
  txt.txt = {"dnsaddr=/ip4/10.0.0.1/tcp/1", "", "k=v"};
  m.extra.push_back(txt);
  Record a = srv;
  a.name = Name::Dotted("host.local");
  a.type = kTypeA;
  a.addr = asio::ip::make_address("10.0.0.1");
  m.extra.push_back(a);
  Record aaaa = a;
  aaaa.type = kTypeAAAA;
  aaaa.addr = asio::ip::make_address("fd00::1");
  m.extra.push_back(aaaa);

  auto wire = Encode(m);
  ASSERT_TRUE(wire.ok()) << wire.error().Message();
  auto back = Decode(*wire);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->id, 7);
  EXPECT_TRUE(back->response);
  ASSERT_EQ(back->answers.size(), 1u);
  EXPECT_EQ(back->answers[0].ptr, m.answers[0].ptr);
  EXPECT_EQ(back->answers[0].ttl, 3200u);
  // The test expects the flush bit to be clear on the shared PTR and set on the SRV copies.
  EXPECT_FALSE(back->answers[0].cache_flush);
  ASSERT_EQ(back->extra.size(), 4u);
  EXPECT_TRUE(back->extra[0].cache_flush);
  EXPECT_EQ(back->extra[0].srv.port, 4001);
  EXPECT_EQ(back->extra[0].srv.target, Name::Dotted("host.local"));
  EXPECT_EQ(back->extra[1].txt, txt.txt);
  EXPECT_EQ(back->extra[2].addr, a.addr);
  EXPECT_EQ(back->extra[3].addr, aaaa.addr);
}

TEST(MessageTest, QuestionsKeepTheUnicastBit) {
  Message q;
  q.questions.push_back(Question{Name::Dotted("_x._udp.local"), kTypePTR, true});
  q.answers.push_back(Ptr("_x._udp.local", "known", 3000));
  auto back = Decode(*Encode(q));
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->response);
  ASSERT_EQ(back->questions.size(), 1u);
  EXPECT_TRUE(back->questions[0].unicast);
  EXPECT_EQ(back->questions[0].type, kTypePTR);
  ASSERT_EQ(back->answers.size(), 1u);
}

TEST(MessageTest, EncodeRefusesWhatDNSCannotCarry) {
  struct Case {
    const char* what;
    Record rec;
  };
  Record long_label = Ptr("_x._udp.local", std::string(64, 'a'), 1);
  Record long_name = Ptr("_x._udp.local", "a", 1);
  // Adds 130 one-character labels at 2 bytes each on the wire, so the owner name alone passes 255
  // bytes.
  for (int i = 0; i < 130; i++) long_name.name.labels.push_back("b");
  Record long_txt;
  long_txt.name = Name::Dotted("a.local");
  long_txt.type = kTypeTXT;
  long_txt.txt = {std::string(256, 'x')};
  Record a_with_v6;
  a_with_v6.name = Name::Dotted("a.local");
  a_with_v6.type = kTypeA;
  a_with_v6.addr = asio::ip::make_address("::1");
  // Prepending an empty instance gives the PTR target an empty label.
  Record empty_label = Ptr("_x._udp.local", "", 1);
  for (const Case& c : {Case{"label over 63", long_label}, Case{"name over 255", long_name},
                        Case{"TXT string over 255", long_txt}, Case{"A with IPv6", a_with_v6},
                        Case{"empty label", empty_label}}) {
    Message m;
    m.response = true;
    m.answers.push_back(c.rec);
    EXPECT_FALSE(Encode(m).ok()) << c.what;
  }
}

// The header of a response with the given counts.
base::Bytes Header(uint16_t qd, uint16_t an, uint16_t ar = 0) {
  // Bytes 0-1 are the id and 2-3 the flags, followed by four 16-bit counts: questions, answers,
  // authority and additional. Only the low byte of each count is written, so a count above 255 is
  // cut to its low 8 bits. The authority count is always 0.
  return {0, 0, 0x84, 0, 0, static_cast<uint8_t>(qd), 0, static_cast<uint8_t>(an), 0, 0, 0, static_cast<uint8_t>(ar)};
}

base::Bytes Cat(base::Bytes a, const base::Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Hostile datagrams: each is refused with an error, or decodes to nothing
// that could name an instance; none crashes.
TEST(MessageTest, HostileDatagrams) {
  // The owner name "_x._udp.local" as length-prefixed labels, ending in the zero root label.
  const base::Bytes owner = {2, '_', 'x', 4, '_', 'u', 'd', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0};
  // Appends the type, class 1, TTL 120 and a 16-bit rdlength taken from rdata.size(), then the
  // rdata. The rdata is not checked against its type, so the cases below can hand the decoder
  // mismatched contents.
  auto rr = [&](uint16_t type, base::Bytes rdata) {
    base::Bytes out = owner;
    base::Bytes fixed = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1, 0, 0, 0, 120,
                         static_cast<uint8_t>(rdata.size() >> 8), static_cast<uint8_t>(rdata.size())};
    out = Cat(out, fixed);
    return Cat(out, rdata);
  };
  base::Bytes huge(kMaxMessage + 1, 0);
  base::Bytes many = Header(0, 255);
  many[6] = 0x01;  // 511 answers claimed
  // 300 A records follow, fewer than the 511 claimed, so the data ends before the counts are met.
  for (int i = 0; i < 300; i++) many = Cat(many, rr(kTypeA, {1, 2, 3, 4}));
  base::Bytes deep_name = Header(1, 0);
  // 200 one-byte labels take 400 bytes, past the 255-byte name limit; the trailing bytes end the
  // name and give type 12, class 1.
  for (int i = 0; i < 200; i++) deep_name = Cat(deep_name, {1, 'a'});
  deep_name = Cat(deep_name, {0, 0, 12, 0, 1});
  struct Case {
    const char* what;
    base::Bytes wire;
  };
  // The header is 12 bytes, so the first question name starts at offset 12. In "compression loop"
  // the pointer 0xc0 12 points at itself. In the forward case the pointer at offset 14, right
  // after the label "a", points at offset 14.
  const Case cases[] = {
      {"empty", {}},
      {"short header", {0, 0, 0x84}},
      {"oversized datagram", huge},
      {"compression loop", Cat(Header(1, 0), {0xc0, 12, 0, 12, 0, 1})},
      {"pointer past the end", Cat(Header(1, 0), {0xc0, 0xff, 0, 12, 0, 1})},
      {"pointer into itself forward", Cat(Header(1, 0), {1, 'a', 0xc0, 14, 0, 12, 0, 1})},
      {"label past the end", Cat(Header(1, 0), {40, 'a', 'b'})},
      {"name over 255 bytes", deep_name},
      {"counts beyond the data", Header(3, 3, 3)},
      {"too many records", many},
      {"truncated SRV", Cat(Header(0, 1), rr(kTypeSRV, {0, 0, 0, 0, 0x0f}))},
      {"SRV without target", Cat(Header(0, 1), rr(kTypeSRV, {0, 0, 0, 0, 0x0f, 0xa1}))},
      {"rdlength past the end", Cat(Header(0, 1), Cat(owner, {0, 16, 0, 1, 0, 0, 0, 120, 0, 50, 3}))},
      {"TXT string past its record", Cat(Header(0, 1), rr(kTypeTXT, {9, 'a', 'b'}))},
      {"A of 3 bytes", Cat(Header(0, 1), rr(kTypeA, {1, 2, 3}))},
      {"AAAA of 4 bytes", Cat(Header(0, 1), rr(kTypeAAAA, {1, 2, 3, 4}))},
      {"PTR target past the end", Cat(Header(0, 1), rr(kTypePTR, {5, 'a'}))},
  };
  for (const Case& c : cases) {
    auto m = Decode(c.wire);
    // A refusal is enough here; a message that does decode is checked record by record, and its
    // record total must stay within kMaxRecords.
    if (!m.ok()) continue;
    for (const Record* r : m->AllRecords()) {
      EXPECT_NE(r->type, kTypePTR) << c.what;
      EXPECT_NE(r->type, kTypeSRV) << c.what;
      EXPECT_NE(r->type, kTypeTXT) << c.what;
    }
    EXPECT_LE(m->answers.size() + m->extra.size() + m->questions.size(), kMaxRecords) << c.what;
  }
}

// mDNS never signs with TSIG; the DNS library keeps only the last TSIG
// record of a message and loses the others, so such messages are refused
// before it reads them.
TEST(MessageTest, TSIGRecordsAreRefused) {
  const base::Bytes tsig = {0, 0, 250, 0, 255, 0, 0, 0, 0, 0, 0};  // root owner, type 250, no rdata
  // The last: two TSIG records and a third record missing (found by fuzzing:
  // the library leaked the first TSIG record).
  for (const base::Bytes& wire : {Cat(Header(0, 0, 1), tsig), Cat(Header(0, 0, 2), Cat(tsig, tsig)),
                                  Cat(Header(0, 1, 1), Cat(tsig, tsig)), Cat(Header(0, 0, 3), Cat(tsig, tsig))}) {
    auto m = Decode(wire);
    ASSERT_FALSE(m.ok());
    // The error text is compared as well, so any change to that message must be made here too.
    EXPECT_EQ(m.error().Message(), "mdns message with a TSIG record");
  }
}

TEST(MessageTest, SkipsOtherClassesAndTypes) {
  const base::Bytes owner = {1, 'h', 5, 'l', 'o', 'c', 'a', 'l', 0};
  base::Bytes wire = Header(0, 2);
  // Class 3 with a valid four-byte address, so only the class keeps this record out.
  wire = Cat(wire, Cat(owner, {0, 1, 0, 3, 0, 0, 0, 9, 0, 4, 1, 2, 3, 4}));          // class CH
  // Type 0xff00 with class bytes 0x80 0x01 (the top bit set on class 1), so only the type keeps
  // this record out.
  wire = Cat(wire, Cat(owner, {0xff, 0, 0x80, 1, 0, 0, 0, 9, 0, 2, 'h', 'i'}));     // private type
  auto m = Decode(wire);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  // Skipped records leave the message valid but with no answers, rather than failing the decode.
  EXPECT_TRUE(m->answers.empty());
}

}  // namespace
}  // namespace mdns
