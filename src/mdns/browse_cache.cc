/*
 * Keeps mDNS browse state for one service type. Feed takes response messages and stores PTR, SRV,
 * TXT and address records with their expiry times. It reports each instance once, when its PTR,
 * SRV and TXT are live and its host has a live address. Expire drops stale data. KnownAnswers and
 * Missing supply known-answer records and follow-up questions for the next query.
 */
#include "mdns/browse_cache.h"

#include <algorithm>

namespace mdns {

namespace {

// A goodbye (TTL 0) takes effect one second later (RFC 6762 section 10.1).
Clock::time_point ExpiryOf(const Record& rec, Clock::time_point now) {
  // TTL 120 received at now expires at now plus 120 seconds.
  return now + (rec.ttl == 0 ? std::chrono::seconds(1) : std::chrono::seconds(rec.ttl));
}

template <typename T>
bool Live(const std::optional<T>& t, Clock::time_point now) {
  // An entry is live only while its expiry is strictly after now.
  return t && t->expires > now;
}

}  // namespace

void BrowseCache::Store(std::optional<Timed>& slot, const Record& rec, Clock::time_point now) {
  slot = Timed{rec, now, ExpiryOf(rec, now)};
}

void BrowseCache::StoreAddress(const Record& rec, Clock::time_point now) {
  const std::string key = rec.name.Key();
  bool wanted = false;
  for (const auto& [k, in] : instances_) {
    // Addresses are kept only for hosts named as some instance's SRV target; Feed runs the address
    // pass after the SRV pass, so SRVs in the same message count.
    if (in.srv && in.srv->rec.srv.target.Key() == key) wanted = true;
  }
  if (!wanted) return;
  auto& list = addresses_[key];
  if (rec.cache_flush) {
    // Other addresses of this name received more than a second ago are stale.
    std::erase_if(list, [&](const Timed& t) {
      // Only records of the same type are flushed, so an A flush leaves AAAA entries; entries from
      // the last second survive, so several records of one burst coexist.
      return t.rec.type == rec.type && t.received + std::chrono::seconds(1) < now;
    });
  }
  for (Timed& t : list) {
    if (t.rec.addr == rec.addr) {
      t = Timed{rec, now, ExpiryOf(rec, now)};
      return;
    }
  }
  // A new address beyond kMaxHostAddrs is dropped; a known one was still refreshed above.
  if (list.size() < kMaxHostAddrs) list.push_back(Timed{rec, now, ExpiryOf(rec, now)});
}

std::vector<ServiceEntry> BrowseCache::Feed(const Message& msg, Clock::time_point now) {
  std::vector<ServiceEntry> out;
  if (!msg.response) return out;
  const auto records = msg.AllRecords();
  // PTRs first, so that SRV and TXT records in the same message find their instance.
  for (const Record* r : records) {
    if (r->type != kTypePTR || !(r->name == service_)) continue;
    if (r->ptr.labels.empty() || !(r->ptr.Parent() == service_)) continue;
    const std::string key = r->ptr.Key();
    auto it = instances_.find(key);
    if (it == instances_.end()) {
      // A goodbye for an unknown instance, or an instance past kMaxInstances, creates nothing.
      if (r->ttl == 0 || instances_.size() >= kMaxInstances) continue;
      it = instances_.emplace(key, Instance{r->ptr.labels.front(), {}, {}, {}, false}).first;
    }
    Store(it->second.ptr, *r, now);
  }
  for (const Record* r : records) {
    if (r->type != kTypeSRV && r->type != kTypeTXT) continue;
    auto it = instances_.find(r->name.Key());
    if (it == instances_.end()) continue;
    Store(r->type == kTypeSRV ? it->second.srv : it->second.txt, *r, now);
  }
  for (const Record* r : records) {
    if (r->type == kTypeA || r->type == kTypeAAAA) StoreAddress(*r, now);
  }
  for (auto& [key, in] : instances_) {
    // delivered is set on first completion and never cleared here, so an instance is reported once
    // until Expire removes it.
    if (in.delivered || !Complete(in, now)) continue;
    in.delivered = true;
    std::string host;
    // Each label gets a trailing dot, so labels "h" and "local" give "h.local.".
    for (const std::string& l : in.srv->rec.srv.target.labels) host += l + ".";
    out.push_back(ServiceEntry{in.label, host, in.srv->rec.srv.port, in.txt->rec.txt,
                               AddressesOf(in.srv->rec.srv.target, now)});
  }
  return out;
}

std::vector<asio::ip::address> BrowseCache::AddressesOf(const Name& host, Clock::time_point now) const {
  std::vector<asio::ip::address> out;
  auto it = addresses_.find(host.Key());
  if (it == addresses_.end()) return out;
  for (const Timed& t : it->second) {
    if (t.expires > now) out.push_back(t.rec.addr);
  }
  return out;
}

bool BrowseCache::Complete(const Instance& in, Clock::time_point now) const {
  return Live(in.ptr, now) && Live(in.srv, now) && Live(in.txt, now) &&
         !AddressesOf(in.srv->rec.srv.target, now).empty();
}

void BrowseCache::Expire(Clock::time_point now) {
  // An instance is removed when its PTR is no longer live, whatever the state of its SRV and TXT.
  std::erase_if(instances_, [&](const auto& kv) { return !Live(kv.second.ptr, now); });
  for (auto& [key, list] : addresses_) {
    std::erase_if(list, [&](const Timed& t) { return t.expires <= now; });
  }
  // An address list is also removed when no remaining instance targets its host.
  std::erase_if(addresses_, [&](const auto& kv) {
    if (kv.second.empty()) return true;
    for (const auto& [k, in] : instances_) {
      if (in.srv && in.srv->rec.srv.target.Key() == kv.first) return false;
    }
    return true;
  });
}

std::vector<Record> BrowseCache::KnownAnswers(Clock::time_point now) const {
  std::vector<Record> out;
  for (const auto& [key, in] : instances_) {
    if (!Live(in.ptr, now) || in.ptr->rec.ttl == 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(in.ptr->expires - now);
    // A PTR is sent as a known answer only with more than half its TTL left: with TTL 120, 61
    // seconds left is sent with TTL 61, but 60 seconds left is not.
    if (left.count() * 2 <= static_cast<int64_t>(in.ptr->rec.ttl)) continue;
    Record r = in.ptr->rec;
    r.ttl = static_cast<uint32_t>(left.count());
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Question> BrowseCache::Missing(Clock::time_point now) const {
  std::vector<Question> out;
  for (const auto& [key, in] : instances_) {
    // A live but incomplete instance gets questions for its missing SRV or TXT, and, once its SRV
    // is known, for A and AAAA of the target.
    if (!Live(in.ptr, now) || Complete(in, now)) continue;
    const Name name = in.ptr->rec.ptr;
    if (!Live(in.srv, now)) out.push_back(Question{name, kTypeSRV, false});
    if (!Live(in.txt, now)) out.push_back(Question{name, kTypeTXT, false});
    if (Live(in.srv, now)) {
      out.push_back(Question{in.srv->rec.srv.target, kTypeA, false});
      out.push_back(Question{in.srv->rec.srv.target, kTypeAAAA, false});
    }
    // The limit is checked after each instance, so the list can pass 32 by that instance's
    // questions.
    if (out.size() >= 32) break;
  }
  return out;
}

}  // namespace mdns
