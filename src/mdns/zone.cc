/*
 * Builds the records of one service and answers queries from them. Of derives the service,
 * instance and host names from ServiceInfo and encodes every record once. Any name or string DNS
 * cannot carry therefore fails at registration rather than on each later send. Answer matches each
 * question against those three names, skips PTRs the querier already knows, and adds as extras the
 * records a browser asks for next.
 */
#include "mdns/zone.h"

namespace mdns {

base::Result<Zone> Zone::Of(ServiceInfo info) {
  Zone z;
  z.service_ = Name::Dotted(info.service + "." + info.domain);
  // The instance is prepended as one label even if it contains dots.
  z.instance_ = z.service_.Prepend(info.instance);
  z.host_ = Name::Dotted(info.domain).Prepend(info.host);
  z.info_ = std::move(info);
  Message probe;
  probe.response = true;
  // The encoded probe is only a check and is never sent.
  probe.answers = z.All(z.info_.ttl);
  auto wire = Encode(probe);
  if (!wire.ok()) return wire.error();
  return z;
}

namespace {

// A record of name and type; records unique to this host ask caches to
// drop what they held before (cache flush), shared ones (PTR) do not.
Record recordOf(const Name& name, uint16_t type, uint32_t ttl) {
  Record r;
  r.name = name;
  r.type = type;
  r.cache_flush = type != kTypePTR;
  r.ttl = ttl;
  return r;
}

}  // namespace

Record Zone::Ptr(uint32_t ttl) const {
  Record r = recordOf(service_, kTypePTR, ttl);
  r.ptr = instance_;
  return r;
}

Record Zone::SrvRecord(uint32_t ttl) const {
  Record r = recordOf(instance_, kTypeSRV, ttl);
  r.srv = Srv{0, 0, info_.port, host_};
  return r;
}

Record Zone::Txt(uint32_t ttl) const {
  Record r = recordOf(instance_, kTypeTXT, ttl);
  r.txt = info_.txt;
  return r;
}

std::vector<Record> Zone::Addresses(uint32_t ttl, uint16_t type) const {
  std::vector<Record> out;
  for (const auto& ip : info_.ips) {
    // A records take only IPv4 addresses and AAAA records only IPv6 ones.
    if ((type == kTypeA) != ip.is_v4()) continue;
    Record r = recordOf(host_, type, ttl);
    r.addr = ip;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Record> Zone::All(uint32_t ttl) const {
  std::vector<Record> out{Ptr(ttl), SrvRecord(ttl), Txt(ttl)};
  for (uint16_t type : {kTypeA, kTypeAAAA}) {
    for (Record& r : Addresses(ttl, type)) out.push_back(std::move(r));
  }
  return out;
}

bool Zone::Known(const Message& query, const Record& rec) const {
  for (const Record& k : query.answers) {
    // Known-answer suppression applies to PTR only. With our TTL 3200, a listed copy with TTL 2000
    // counts as known, but one with 1000 (under 1600) does not. Any other type is never known.
    if (k.type != rec.type || !(k.name == rec.name) || k.ttl < rec.ttl / 2) continue;
    if (rec.type == kTypePTR && k.ptr == rec.ptr) return true;
  }
  return false;
}

Reply Zone::Answer(const Message& query) const {
  Reply reply;
  if (query.response) return reply;
  const uint32_t ttl = info_.ttl;
  bool want_service = false, want_host = false;
  auto add = [](std::vector<Record>& to, Record r) {
    for (const Record& have : to) {
      // Duplicates are judged by type, name and address only; this suffices here because each name
      // holds at most one PTR, SRV or TXT record.
      if (have.type == r.type && have.name == r.name && have.addr == r.addr) return;
    }
    to.push_back(std::move(r));
  };
  for (const Question& q : query.questions) {
    const bool any = q.type == kTypeANY;
    if (q.name == service_ && (any || q.type == kTypePTR)) {
      Record ptr = Ptr(ttl);
      if (Known(query, ptr)) continue;
      add(reply.answers, std::move(ptr));
      reply.shared = true;
      want_service = true;
    } else if (q.name == instance_) {
      // want_host is set only when an SRV is added, so a TXT question alone brings no addresses.
      if (any || q.type == kTypeSRV) add(reply.answers, SrvRecord(ttl)), want_host = true;
      if (any || q.type == kTypeTXT) add(reply.answers, Txt(ttl));
    } else if (q.name == host_) {
      for (uint16_t type : {kTypeA, kTypeAAAA}) {
        if (!any && q.type != type) continue;
        for (Record& r : Addresses(ttl, type)) add(reply.answers, std::move(r));
      }
    }
  }
  // An empty answer list means no reply, so extras alone are never sent.
  if (reply.answers.empty()) return reply;
  // RFC 6763 section 12: what a browser will ask next comes along.
  if (want_service) {
    add(reply.extra, SrvRecord(ttl));
    add(reply.extra, Txt(ttl));
    want_host = true;
  }
  if (want_host) {
    for (uint16_t type : {kTypeA, kTypeAAAA}) {
      for (Record& r : Addresses(ttl, type)) add(reply.extra, std::move(r));
    }
  }
  // Drops extras already present in answers, e.g. an SRV asked for directly that was also added
  // after a PTR.
  std::erase_if(reply.extra, [&](const Record& r) {
    for (const Record& a : reply.answers) {
      if (a.type == r.type && a.name == r.name && a.addr == r.addr) return true;
    }
    return false;
  });
  return reply;
}

}  // namespace mdns
