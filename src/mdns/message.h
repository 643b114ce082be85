// DNS messages as mDNS uses them, decoded from and encoded to the wire by
// ldns. Sans-I/O: bytes in, values out, and back. Only the record types that
// DNS-SD needs are decoded (PTR, SRV, TXT, A, AAAA); others are skipped.
// Every input is treated as hostile: sizes and counts are bounded and a
// malformed message is an error, never a crash.
#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace mdns {

inline constexpr size_t kMaxMessage = 9000;   // the largest datagram we read or write
inline constexpr size_t kMaxRecords = 256;    // questions and records in one message
inline constexpr size_t kMaxTxtStrings = 64;  // strings in one TXT record
inline constexpr uint16_t kPort = 5353;

enum RecordType : uint16_t {
  kTypeA = 1,
  kTypePTR = 12,
  kTypeTXT = 16,
  kTypeAAAA = 28,
  kTypeSRV = 33,
  kTypeANY = 255,
};

// A domain name as its labels, compared without regard to ASCII case.
struct Name {
  std::vector<std::string> labels;

  // Splits dotted text at every dot; no escapes ("_x._udp.local").
  static Name Dotted(std::string_view text);
  // This name with label in front.
  Name Prepend(std::string label) const;
  // The name without its first label.
  Name Parent() const;
  // Dotted text with a trailing dot, for messages and map keys (lower case).
  std::string Key() const;
  bool operator==(const Name& other) const;
};

struct Question {
  Name name;
  uint16_t type = 0;
  bool unicast = false;  // the QU bit
};

struct Srv {
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
  Name target;
};

// One resource record of class IN. Which data field counts follows type.
struct Record {
  Name name;
  uint16_t type = 0;
  bool cache_flush = false;
  uint32_t ttl = 0;
  Name ptr;                       // PTR
  Srv srv;                        // SRV
  std::vector<std::string> txt;   // TXT
  asio::ip::address addr;         // A, AAAA
};

struct Message {
  uint16_t id = 0;
  bool response = false;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> extra;  // authority and additional sections

  // Answers and extra records together.
  std::vector<const Record*> AllRecords() const;
};

// Decodes a datagram. Records of other types or classes are left out.
base::Result<Message> Decode(base::ByteView wire);

// Encodes with name compression. Fails for names or strings DNS cannot
// carry, or a message larger than kMaxMessage.
base::Result<base::Bytes> Encode(const Message& msg);

}  // namespace mdns
