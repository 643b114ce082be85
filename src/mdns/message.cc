/*
 * Converts mDNS datagrams to Message values and back through ldns packets. Decode bounds the
 * datagram size, scans the raw bytes for TSIG records, lets ldns parse, bounds the record count,
 * and then keeps questions of class IN or ANY and records of class IN whose type DecodeData knows,
 * splitting the top class bit off as the QU or cache-flush flag. Encode builds an ldns packet from
 * the questions, answers and extra records, rejecting names and strings DNS cannot carry, and
 * copies out the wire form. Each ldns object sits in a unique_ptr until ldns takes it over, and is
 * released only after ldns accepts it.
 */
#include "mdns/message.h"

#include <algorithm>
#include <cstring>

#include "mdns/ldns_holder.h"

namespace mdns {

namespace {

constexpr uint16_t kClassIN = 1;
constexpr uint16_t kClassANY = 255;
constexpr uint16_t kTopBit = 0x8000;  // cache flush in records, unicast response in questions

// ASCII only, with no locale, so bytes outside A to Z compare as they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

// ----------------------------------------------------------------- decode --

base::Result<Name> NameOf(const ldns_rdf* rdf) {
  // The data is read as length-prefixed labels with no compression pointers; for example
  // "\x01a\x05local\x00" gives the labels a and local.
  if (!rdf || ldns_rdf_get_type(rdf) != LDNS_RDF_TYPE_DNAME) return base::Error::New("not a domain name");
  const uint8_t* p = ldns_rdf_data(rdf);
  const size_t size = ldns_rdf_size(rdf);
  Name name;
  size_t i = 0;
  while (i < size) {
    const size_t len = p[i];
    if (len == 0) return name;
    // A length over 63 (which includes any pointer byte) or a label running past the data is
    // refused.
    if (len > 63 || i + 1 + len > size) return base::Error::New("malformed domain name");
    name.labels.emplace_back(reinterpret_cast<const char*>(p + i + 1), len);
    i += 1 + len;
  }
  // Data that ends without the zero-length root label is malformed.
  return base::Error::New("domain name without its root label");
}

base::Result<uint16_t> Uint16Of(const ldns_rdf* rdf) {
  // Exactly two bytes, as a 16-bit field must be.
  if (!rdf || ldns_rdf_size(rdf) != 2) return base::Error::New("malformed number");
  return ldns_rdf2native_int16(rdf);
}

// The data of rr by its type; false for a type we do not use.
base::Result<bool> DecodeData(const ldns_rr* rr, Record& rec) {
  const size_t n = ldns_rr_rd_count(rr);
  switch (rec.type) {
    case kTypePTR: {
      if (n != 1) return base::Error::New("PTR record with a wrong field count");
      auto target = NameOf(ldns_rr_rdf(rr, 0));
      if (!target.ok()) return target.error();
      rec.ptr = std::move(*target);
      return true;
    }
    case kTypeSRV: {
      if (n != 4) return base::Error::New("SRV record with a wrong field count");
      auto prio = Uint16Of(ldns_rr_rdf(rr, 0));
      auto weight = Uint16Of(ldns_rr_rdf(rr, 1));
      auto port = Uint16Of(ldns_rr_rdf(rr, 2));
      auto target = NameOf(ldns_rr_rdf(rr, 3));
      if (!prio.ok() || !weight.ok() || !port.ok() || !target.ok()) return base::Error::New("malformed SRV record");
      rec.srv = Srv{*prio, *weight, *port, std::move(*target)};
      return true;
    }
    case kTypeTXT: {
      // The count of strings is bounded before any is copied.
      if (n > kMaxTxtStrings) return base::Error::New("TXT record with too many strings");
      for (size_t i = 0; i < n; i++) {
        const ldns_rdf* f = ldns_rr_rdf(rr, i);
        // Each string rdf starts with its own length byte, which must match the rest of the rdf:
        // "\x03abc" has size 4.
        if (!f || ldns_rdf_get_type(f) != LDNS_RDF_TYPE_STR || ldns_rdf_size(f) < 1 ||
            ldns_rdf_data(f)[0] + 1u != ldns_rdf_size(f)) {
          return base::Error::New("malformed TXT string");
        }
        // The length byte is dropped; only the string's bytes are kept.
        rec.txt.emplace_back(reinterpret_cast<const char*>(ldns_rdf_data(f)) + 1, ldns_rdf_size(f) - 1);
      }
      return true;
    }
    case kTypeA:
    case kTypeAAAA: {
      // A needs exactly 4 bytes of address, AAAA exactly 16.
      const size_t want = rec.type == kTypeA ? 4 : 16;
      const ldns_rdf* f = n == 1 ? ldns_rr_rdf(rr, 0) : nullptr;
      if (!f || ldns_rdf_size(f) != want) return base::Error::New("malformed address record");
      if (want == 4) {
        asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), ldns_rdf_data(f), 4);
        rec.addr = asio::ip::address_v4(b);
      } else {
        asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), ldns_rdf_data(f), 16);
        rec.addr = asio::ip::address_v6(b);
      }
      return true;
    }
    default:
      // Unknown types are no error: DecodeRecords skips them.
      return false;
  }
}

// An error in any one record fails the whole message; records of another class or an unknown type
// are skipped.
base::Error DecodeRecords(const ldns_rr_list* list, std::vector<Record>& out) {
  for (size_t i = 0; list && i < ldns_rr_list_rr_count(list); i++) {
    const ldns_rr* rr = ldns_rr_list_rr(list, i);
    const uint16_t cls = static_cast<uint16_t>(ldns_rr_get_class(rr));
    // The top bit is the cache-flush flag, so it is ignored when matching the class.
    if ((cls & ~kTopBit) != kClassIN) continue;
    Record rec;
    rec.type = static_cast<uint16_t>(ldns_rr_get_type(rr));
    rec.cache_flush = (cls & kTopBit) != 0;
    rec.ttl = ldns_rr_ttl(rr);
    auto used = DecodeData(rr, rec);
    if (!used.ok()) return used.error();
    // The owner name is decoded only for records that are kept.
    if (!*used) continue;
    auto owner = NameOf(ldns_rr_owner(rr));
    if (!owner.ok()) return owner.error();
    rec.name = std::move(*owner);
    out.push_back(std::move(rec));
  }
  return {};
}

// ldns may hand back no list for an empty section; that counts as zero.
size_t Count(const ldns_rr_list* list) { return list ? ldns_rr_list_rr_count(list) : 0; }

// Big-endian; the caller checks that at and at + 1 lie inside wire.
uint16_t Be16(base::ByteView wire, size_t at) { return static_cast<uint16_t>(wire[at] << 8 | wire[at + 1]); }

// Moves at past the name there; false when it runs off the end or holds a
// label of a kind DNS does not define.
bool SkipName(base::ByteView wire, size_t& at) {
  for (;;) {
    if (at >= wire.size()) return false;
    const uint8_t len = wire[at];
    // The two top bits set mark a two-byte compression pointer.
    if ((len & 0xc0) == 0xc0) {
      at += 2;  // a compression pointer ends the name
      return at <= wire.size();
    }
    // Labels with only one of the two top bits set are refused.
    if (len & 0xc0) return false;
    // This may step past the end; the check at the top of the next pass catches it.
    at += 1 + len;
    if (len == 0) return true;
  }
}

// Whether a record of the message has type TSIG. mDNS never signs, and the
// DNS library keeps only the last TSIG record of a message it reads (the
// others are lost, memory and all), so these messages never reach it. A
// message this walk cannot follow is left to the library to refuse.
bool HasTsig(base::ByteView wire) {
  constexpr uint16_t kTypeTsig = 250;
  // The fixed header is 12 bytes: the question count sits at offset 4, the answer, authority and
  // additional counts at 6, 8 and 10.
  if (wire.size() < 12) return false;
  size_t at = 12;
  for (uint32_t q = Be16(wire, 4); q > 0; --q) {
    // Each question is its name followed by 2 bytes of type and 2 of class.
    if (!SkipName(wire, at) || (at += 4) > wire.size()) return false;
  }
  // The sum is taken in 32 bits, so three counts of 65535 cannot wrap.
  const uint32_t records = uint32_t{Be16(wire, 6)} + Be16(wire, 8) + Be16(wire, 10);
  for (uint32_t r = 0; r < records; ++r) {
    // After its name a record has 10 fixed bytes: type, class, ttl and the 2-byte data length at
    // offset 8.
    if (!SkipName(wire, at) || at + 10 > wire.size()) return false;
    if (Be16(wire, at) == kTypeTsig) return true;
    // The data length moves at past the record data; the next SkipName checks the bound.
    at += 10 + Be16(wire, at + 8);
  }
  return false;
}

// ----------------------------------------------------------------- encode --

base::Result<ldns::Rdf> DnameRdf(const Name& name) {
  base::Bytes wire;
  for (const std::string& label : name.labels) {
    // Empty labels are refused, since a zero length would mark the end of the name.
    if (label.empty() || label.size() > 63) return base::Error::New("domain name label of a bad length");
    wire.push_back(static_cast<uint8_t>(label.size()));
    wire.insert(wire.end(), label.begin(), label.end());
  }
  wire.push_back(0);
  // The 255-byte limit counts the length bytes and the root byte: "_x._udp.local" takes 15.
  if (wire.size() > 255) return base::Error::New("domain name too long");
  return ldns::Rdf(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_DNAME, wire.size(), wire.data()));
}

ldns::Rdf Int16Rdf(uint16_t v) { return ldns::Rdf(ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, v)); }

base::Error Push(ldns_rr* rr, ldns::Rdf rdf) {
  // A null rdf (an allocation that failed) is reported as out of memory as well.
  if (!rdf || !ldns_rr_push_rdf(rr, rdf.get())) return base::Error::New("out of memory");
  // Ownership passes to rr only once ldns has accepted the rdf; on failure the unique_ptr frees
  // it.
  rdf.release();
  return {};
}

base::Error EncodeData(const Record& rec, ldns_rr* rr) {
  switch (rec.type) {
    case kTypePTR: {
      auto target = DnameRdf(rec.ptr);
      if (!target.ok()) return target.error();
      return Push(rr, std::move(*target));
    }
    case kTypeSRV: {
      auto target = DnameRdf(rec.srv.target);
      if (!target.ok()) return target.error();
      // SRV fields in their wire order: priority, weight, port, then the target.
      for (uint16_t v : {rec.srv.priority, rec.srv.weight, rec.srv.port}) {
        if (base::Error err = Push(rr, Int16Rdf(v))) return err;
      }
      return Push(rr, std::move(*target));
    }
    case kTypeTXT: {
      // A TXT record holds at least one string, if only an empty one.
      const std::vector<std::string> empty(1);
      for (const std::string& s : rec.txt.empty() ? empty : rec.txt) {
        if (s.size() > 255) return base::Error::New("TXT string longer than 255 bytes");
        // Each string is stored with its length byte in front.
        base::Bytes data(1, static_cast<uint8_t>(s.size()));
        data.insert(data.end(), s.begin(), s.end());
        if (base::Error err = Push(rr, ldns::Rdf(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_STR, data.size(), data.data())))) {
          return err;
        }
      }
      return {};
    }
    case kTypeA: {
      if (!rec.addr.is_v4()) return base::Error::New("A record without an IPv4 address");
      const auto b = rec.addr.to_v4().to_bytes();
      return Push(rr, ldns::Rdf(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_A, b.size(), b.data())));
    }
    case kTypeAAAA: {
      if (!rec.addr.is_v6()) return base::Error::New("AAAA record without an IPv6 address");
      const auto b = rec.addr.to_v6().to_bytes();
      return Push(rr, ldns::Rdf(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_AAAA, b.size(), b.data())));
    }
    default:
      return base::Error::New("record type not supported");
  }
}

base::Result<ldns::Rr> RrOf(const Name& owner, uint16_t type, uint16_t cls) {
  ldns::Rr rr(ldns_rr_new());
  if (!rr) return base::Error::New("out of memory");
  auto name = DnameRdf(owner);
  if (!name.ok()) return name.error();
  // The owner rdf now belongs to rr.
  ldns_rr_set_owner(rr.get(), name->release());
  ldns_rr_set_type(rr.get(), static_cast<ldns_rr_type>(type));
  ldns_rr_set_class(rr.get(), static_cast<ldns_rr_class>(cls));
  return rr;
}

base::Error PushRecords(ldns_pkt* pkt, ldns_pkt_section section, const std::vector<Record>& records) {
  for (const Record& rec : records) {
    // The cache-flush flag travels as the top bit of the class.
    auto rr = RrOf(rec.name, rec.type, static_cast<uint16_t>(kClassIN | (rec.cache_flush ? kTopBit : 0)));
    if (!rr.ok()) return rr.error();
    ldns_rr_set_ttl(rr->get(), rec.ttl);
    if (base::Error err = EncodeData(rec, rr->get())) return err;
    if (!ldns_pkt_push_rr(pkt, section, rr->get())) return base::Error::New("out of memory");
    // The packet owns rr from here on.
    rr->release();
  }
  return {};
}

}  // namespace

// ------------------------------------------------------------------- Name --

Name Name::Dotted(std::string_view text) {
  // Empty pieces are skipped, so "a..b." gives a and b: the first dot yields "a", the dot at
  // position 0 adds nothing, and "b." yields "b" before the trailing dot empties the text.
  Name name;
  while (!text.empty()) {
    const size_t dot = text.find('.');
    if (dot != 0) name.labels.emplace_back(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return name;
}

Name Name::Prepend(std::string label) const {
  Name out;
  out.labels.reserve(labels.size() + 1);
  out.labels.push_back(std::move(label));
  out.labels.insert(out.labels.end(), labels.begin(), labels.end());
  return out;
}

Name Name::Parent() const {
  Name out;
  // The parent of the empty name is the empty name.
  if (!labels.empty()) out.labels.assign(labels.begin() + 1, labels.end());
  return out;
}

std::string Name::Key() const {
  std::string out;
  for (const std::string& l : labels) {
    for (char c : l) out.push_back(Lower(c));
    out.push_back('.');
  }
  // The empty name's key is "."; the labels H-A and local give "h-a.local.".
  return out.empty() ? "." : out;
}

bool Name::operator==(const Name& other) const {
  // Label by label, ignoring ASCII case.
  return labels.size() == other.labels.size() &&
         std::equal(labels.begin(), labels.end(), other.labels.begin(), EqualFold);
}

// The pointers stay valid only while msg lives and its vectors are left unchanged.
std::vector<const Record*> Message::AllRecords() const {
  std::vector<const Record*> out;
  for (const Record& r : answers) out.push_back(&r);
  for (const Record& r : extra) out.push_back(&r);
  return out;
}

// ---------------------------------------------------------------- codecs --

base::Result<Message> Decode(base::ByteView wire) {
  // The size bound holds before any parsing.
  if (wire.size() > kMaxMessage) return base::Error::New("mdns message too large");
  // TSIG messages are refused before ldns sees them.
  if (HasTsig(wire)) return base::Error::New("mdns message with a TSIG record");
  ldns_pkt* raw = nullptr;
  if (ldns_wire2pkt(&raw, wire.data(), wire.size()) != LDNS_STATUS_OK) {
    ldns_pkt_free(raw);
    return base::Error::New("malformed mdns message");
  }
  ldns::Pkt pkt(raw);
  // The count bound holds over all four sections, questions included.
  if (Count(ldns_pkt_question(raw)) + Count(ldns_pkt_answer(raw)) + Count(ldns_pkt_authority(raw)) +
          Count(ldns_pkt_additional(raw)) >
      kMaxRecords) {
    return base::Error::New("mdns message with too many records");
  }
  Message msg;
  msg.id = ldns_pkt_id(raw);
  msg.response = ldns_pkt_qr(raw);
  const ldns_rr_list* questions = ldns_pkt_question(raw);
  for (size_t i = 0; i < Count(questions); i++) {
    const ldns_rr* rr = ldns_rr_list_rr(questions, i);
    const uint16_t cls = static_cast<uint16_t>(ldns_rr_get_class(rr));
    // Questions of class IN or ANY are kept, with the top bit taken as the QU flag.
    if ((cls & ~kTopBit) != kClassIN && (cls & ~kTopBit) != kClassANY) continue;
    auto name = NameOf(ldns_rr_owner(rr));
    if (!name.ok()) return name.error();
    msg.questions.push_back(Question{std::move(*name), static_cast<uint16_t>(ldns_rr_get_type(rr)),
                                     (cls & kTopBit) != 0});
  }
  if (base::Error err = DecodeRecords(ldns_pkt_answer(raw), msg.answers)) return err;
  // Authority and additional records both go to extra.
  if (base::Error err = DecodeRecords(ldns_pkt_authority(raw), msg.extra)) return err;
  if (base::Error err = DecodeRecords(ldns_pkt_additional(raw), msg.extra)) return err;
  return msg;
}

base::Result<base::Bytes> Encode(const Message& msg) {
  // The same bound as Decode applies before building anything.
  if (msg.questions.size() + msg.answers.size() + msg.extra.size() > kMaxRecords) {
    return base::Error::New("mdns message with too many records");
  }
  ldns::Pkt pkt(ldns_pkt_new());
  if (!pkt) return base::Error::New("out of memory");
  ldns_pkt_set_id(pkt.get(), msg.id);
  ldns_pkt_set_qr(pkt.get(), msg.response);
  // A response is sent with the authoritative bit set; a query is not.
  ldns_pkt_set_aa(pkt.get(), msg.response);
  for (const Question& q : msg.questions) {
    auto rr = RrOf(q.name, q.type, static_cast<uint16_t>(kClassIN | (q.unicast ? kTopBit : 0)));
    if (!rr.ok()) return rr.error();
    // Marks the rr as a question entry of the packet.
    ldns_rr_set_question(rr->get(), true);
    if (!ldns_pkt_push_rr(pkt.get(), LDNS_SECTION_QUESTION, rr->get())) return base::Error::New("out of memory");
    rr->release();
  }
  if (base::Error err = PushRecords(pkt.get(), LDNS_SECTION_ANSWER, msg.answers)) return err;
  // All of extra goes to the additional section, so an authority record that was decoded ends up
  // there when encoded again.
  if (base::Error err = PushRecords(pkt.get(), LDNS_SECTION_ADDITIONAL, msg.extra)) return err;
  uint8_t* out = nullptr;
  size_t size = 0;
  if (ldns_pkt2wire(&out, pkt.get(), &size) != LDNS_STATUS_OK) {
    // The buffer ldns may have allocated is freed before the error returns.
    std::free(out);
    return base::Error::New("encode mdns message");
  }
  // From here owned frees the buffer on every return.
  ldns::Wire owned(out);
  // The encoded size is checked after encoding, since name compression makes it unknown before.
  if (size > kMaxMessage) return base::Error::New("mdns message too large");
  return base::Bytes(out, out + size);
}

}  // namespace mdns
