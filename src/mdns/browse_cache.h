// What a browser has heard of one service type: the instances, their SRV
// and TXT records and their hosts' addresses, each with its lifetime.
// Sans-I/O: the browser feeds it decoded responses and the clock.
#pragma once

#include <asio/ip/address.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mdns/message.h"

namespace mdns {

using Clock = std::chrono::steady_clock;

// One service instance as handed to the browser's caller.
struct ServiceEntry {
  std::string instance;
  std::string host;  // the SRV target, dotted
  uint16_t port = 0;
  std::vector<std::string> txt;
  std::vector<asio::ip::address> ips;
};

inline constexpr size_t kMaxInstances = 512;  // instances remembered at once
inline constexpr size_t kMaxHostAddrs = 16;   // addresses kept per host name

class BrowseCache {
 public:
  // service: the browsed name, such as "_x._udp.local".
  explicit BrowseCache(Name service) : service_(std::move(service)) {}

  // Takes the records of a response. Returns the instances that are
  // complete now for the first time while their PTR record lives: SRV, TXT
  // and at least one address of the SRV target.
  std::vector<ServiceEntry> Feed(const Message& msg, Clock::time_point now);

  // Forgets what expired; an instance whose PTR record went (by its TTL or
  // a goodbye) is delivered again when it answers anew.
  void Expire(Clock::time_point now);

  // The PTR records to list as known answers in the next query: those with
  // more than half their lifetime left.
  std::vector<Record> KnownAnswers(Clock::time_point now) const;

  // Questions for instances that are not complete yet.
  std::vector<Question> Missing(Clock::time_point now) const;

  size_t size() const { return instances_.size(); }

 private:
  struct Timed {
    Record rec;
    Clock::time_point received;
    Clock::time_point expires;
  };
  struct Instance {
    std::string label;
    std::optional<Timed> ptr, srv, txt;
    bool delivered = false;
  };
  void Store(std::optional<Timed>& slot, const Record& rec, Clock::time_point now);
  void StoreAddress(const Record& rec, Clock::time_point now);
  std::vector<asio::ip::address> AddressesOf(const Name& host, Clock::time_point now) const;
  bool Complete(const Instance& in, Clock::time_point now) const;

  Name service_;
  std::map<std::string, Instance> instances_;           // by instance name key
  std::map<std::string, std::vector<Timed>> addresses_;  // by host name key
};

}  // namespace mdns
