// The records of one registered DNS-SD service and how they answer queries.
// Sans-I/O: the server feeds it decoded queries and sends what it returns.
#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "mdns/message.h"

namespace mdns {

inline constexpr uint32_t kDefaultTTL = 3200;

// A service as registered: "<instance>.<service>.<domain>" pointing at
// "<host>.<domain>" with the given addresses and TXT strings.
struct ServiceInfo {
  std::string instance;
  std::string service;  // "_name._udp"
  std::string domain = "local";
  std::string host;     // one label
  uint16_t port = 0;
  std::vector<asio::ip::address> ips;
  std::vector<std::string> txt;
  uint32_t ttl = kDefaultTTL;
};

// What to send back for a query.
struct Reply {
  std::vector<Record> answers;
  std::vector<Record> extra;
  bool shared = false;  // holds a shared record: wait a random 20 to 120 ms first
  bool empty() const { return answers.empty(); }
};

class Zone {
 public:
  // Fails when a name or string cannot be carried in DNS.
  static base::Result<Zone> Of(ServiceInfo info);

  const ServiceInfo& info() const { return info_; }
  const Name& instance_name() const { return instance_; }

  // PTR, SRV, TXT, A and AAAA with the given TTL (0 says goodbye).
  std::vector<Record> All(uint32_t ttl) const;

  // The answers to the questions of query, without those the query already
  // lists as known with at least half their lifetime left.
  Reply Answer(const Message& query) const;

 private:
  Zone() = default;
  Record Ptr(uint32_t ttl) const;
  Record SrvRecord(uint32_t ttl) const;
  Record Txt(uint32_t ttl) const;
  std::vector<Record> Addresses(uint32_t ttl, uint16_t type) const;
  bool Known(const Message& query, const Record& rec) const;

  ServiceInfo info_;
  Name service_;   // <service>.<domain>
  Name instance_;  // <instance>.<service>.<domain>
  Name host_;      // <host>.<domain>
};

}  // namespace mdns
