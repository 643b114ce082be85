/*
 * Keeps a multiaddr as its binary encoding: a run of components, each a varint protocol code, a
 * varint length unless the protocol's value has a fixed size, and the value. Parse and FromBytes
 * build it from text or bytes and enforce the size and component limits; later queries re-split
 * the stored bytes with PiecesOf, which relies on that validation. Encapsulate and the Decapsulate
 * variants join or cut the bytes at component offsets, and SplitPeer and the AddrInfo helpers peel
 * off a trailing /p2p peer ID and group addresses by peer.
 */
#include "p2p/multiaddr/multiaddr.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <map>
#include <set>

#include "base/quote.h"
#include "p2p/multiaddr/protocols.h"

namespace p2p {
namespace {

using base::Bytes;
using base::ByteView;
using base::Error;

// A component where it lies in the encoded address.
struct Piece {
  // The table entry for the component's code; not null in any piece Split returns.
  const Protocol* protocol;
  size_t offset;  // of its code
  // A view into the encoded bytes, valid only while they live.
  ByteView value;
};

// Walks the encoding one component at a time and stops at the first error: too many components, a
// component after a path, an unknown or out-of-range code, a bad or truncated length, or a value
// the protocol rejects. Each piece keeps the offset of its code so callers can cut the bytes
// there.
base::Result<std::vector<Piece>> Split(ByteView bytes, size_t max_components) {
  std::vector<Piece> pieces;
  ByteView rest = bytes;
  while (!rest.empty()) {
    if (pieces.size() == max_components) {
      return Error::New("more than " + std::to_string(max_components) + " components");
    }
    // A path value takes the rest of the address as text, so no component may follow it.
    if (!pieces.empty() && pieces.back().protocol->kind == ValueKind::kPath) {
      return Error::New("protocol " + std::string(pieces.back().protocol->name) + " must come last");
    }
    const size_t offset = bytes.size() - rest.size();
    auto code = base::ReadUvarint(rest);
    if (!code.ok()) return Error::Wrap("protocol code", code.error());
    // Codes above INT_MAX cannot be in the table and are refused before the cast.
    const Protocol* p = *code <= INT_MAX ? FindProtocol(static_cast<int>(*code)) : nullptr;
    if (p == nullptr) return Error::New("unknown protocol code " + std::to_string(*code));
    const std::string name(p->name);
    uint64_t size;
    if (const int fixed = FixedValueSize(p->kind); fixed >= 0) {
      size = static_cast<uint64_t>(fixed);
    } else {
      auto length = base::ReadUvarint(rest);
      if (!length.ok()) return Error::Wrap("value length for protocol " + name, length.error());
      size = *length;
    }
    if (size > rest.size()) return Error::New("truncated value for protocol " + name);
    const ByteView value = rest.first(static_cast<size_t>(size));
    if (Error err = CheckValue(*p, value)) return Error::Wrap("invalid value for protocol " + name, err);
    pieces.push_back({p, offset, value});
    rest = rest.subspan(value.size());
  }
  return pieces;
}

// The pieces of an address already known to be valid.
std::vector<Piece> PiecesOf(const Bytes& bytes) {
  // No component cap here: the bytes met the limits when the address was built. A failure breaks
  // that invariant, and builds without asserts then see an empty address.
  auto pieces = Split(bytes, SIZE_MAX);
  assert(pieces.ok());
  return pieces.ok() ? std::move(*pieces) : std::vector<Piece>{};
}

// Writes what Split reads back; the length prefix appears only for variable-size kinds.
void AppendComponent(Bytes& out, const Protocol& p, ByteView value) {
  base::AppendUvarint(out, static_cast<uint64_t>(p.code));
  if (FixedValueSize(p.kind) < 0) base::AppendUvarint(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

// The text up to the next '/', which is consumed too.
std::string_view NextSegment(std::string_view& rest) {
  const size_t slash = rest.find('/');
  const std::string_view segment = rest.substr(0, slash);
  rest = slash == rest.npos ? std::string_view() : rest.substr(slash + 1);
  return segment;
}

}  // namespace

// Gives an empty string, not an error, when the code is unknown or the value fails CheckValue.
std::string Component::ValueText() const {
  const Protocol* p = FindProtocol(code);
  if (p == nullptr || CheckValue(*p, value)) return "";
  return ValueToText(*p, value);
}

base::Result<Multiaddr> Multiaddr::Parse(std::string_view text) {
  if (text.size() > kMaxMultiaddrText) {
    return Error::New("multiaddr text longer than " + std::to_string(kMaxMultiaddrText) + " bytes");
  }
  // Empty text is the empty address; otherwise each protocol name is followed by its value unless
  // the protocol takes none.
  if (text.empty()) return Multiaddr();
  if (text[0] != '/') return Error::New("multiaddr " + base::Quote(text) + " does not begin with \"/\"");
  Bytes out;
  size_t count = 0;
  std::string_view rest = text.substr(1);
  while (!rest.empty()) {
    const std::string_view name = NextSegment(rest);
    if (name.empty()) return Error::New("empty protocol name in multiaddr " + base::Quote(text));
    const Protocol* p = FindProtocol(name);
    if (p == nullptr) return Error::New("unknown protocol " + base::Quote(name));
    // Counting per component makes over-long text fail before more bytes are built.
    if (++count > kMaxComponents) {
      return Error::New("more than " + std::to_string(kMaxComponents) + " components");
    }
    if (p->kind == ValueKind::kNone) {
      AppendComponent(out, *p, {});
      continue;
    }
    if (rest.empty()) return Error::New("missing value for protocol " + std::string(p->name));
    std::string path;
    std::string_view value_text;
    // A path takes the remaining text whole, slashes included, and gets back the slash NextSegment
    // consumed: "/unix/tmp/torv.sock" gives the value "/tmp/torv.sock".
    if (p->kind == ValueKind::kPath) {
      path = "/" + std::string(rest);
      value_text = path;
      rest = {};
    } else {
      value_text = NextSegment(rest);
    }
    auto value = ValueFromText(*p, value_text);
    if (!value.ok()) {
      return Error::Wrap("invalid value " + base::Quote(value_text) + " for protocol " + std::string(p->name),
                         value.error());
    }
    AppendComponent(out, *p, *value);
  }
  // The byte limit can only be checked once the encoding is built, since text and binary sizes
  // differ.
  if (out.size() > kMaxMultiaddrBytes) {
    return Error::New("multiaddr longer than " + std::to_string(kMaxMultiaddrBytes) + " bytes");
  }
  return Multiaddr(std::move(out));
}

// Split does all the validation; the stored bytes are then a verbatim copy.
base::Result<Multiaddr> Multiaddr::FromBytes(ByteView bytes) {
  if (bytes.size() > kMaxMultiaddrBytes) {
    return Error::New("multiaddr longer than " + std::to_string(kMaxMultiaddrBytes) + " bytes");
  }
  if (auto pieces = Split(bytes, kMaxComponents); !pieces.ok()) return pieces.error();
  return Multiaddr(Bytes(bytes.begin(), bytes.end()));
}

std::string Multiaddr::ToString() const {
  std::string out;
  for (const Piece& piece : PiecesOf(bytes_)) {
    const Protocol& p = *piece.protocol;
    out += '/';
    out += p.name;
    if (p.kind == ValueKind::kNone) continue;
    // No slash goes before a path value; one parsed from text already starts with '/'.
    if (p.kind != ValueKind::kPath) out += '/';
    out += ValueToText(p, piece.value);
  }
  return out;
}

std::vector<Component> Multiaddr::Components() const {
  std::vector<Component> out;
  for (const Piece& piece : PiecesOf(bytes_)) {
    out.push_back({piece.protocol->code, piece.protocol->name, Bytes(piece.value.begin(), piece.value.end())});
  }
  return out;
}

// A trailing path absorbs the inner address as text, since nothing may follow a path:
// /unix/tmp/a.sock with /p2p/X inside becomes one unix component whose value ends in "/p2p/X".
// Otherwise the encodings are concatenated. The result is not checked against the size or
// component limits.
Multiaddr Multiaddr::Encapsulate(const Multiaddr& inner) const {
  if (inner.empty()) return *this;
  const auto pieces = PiecesOf(bytes_);
  if (!pieces.empty() && pieces.back().protocol->kind == ValueKind::kPath) {
    const Piece& last = pieces.back();
    const std::string path = std::string(base::AsChars(last.value)) + inner.ToString();
    Bytes out(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(last.offset));
    AppendComponent(out, *last.protocol, base::AsBytes(path));
    return Multiaddr(std::move(out));
  }
  Bytes out = bytes_;
  out.insert(out.end(), inner.bytes_.begin(), inner.bytes_.end());
  return Multiaddr(std::move(out));
}

Multiaddr Multiaddr::Decapsulate(const Multiaddr& suffix) const {
  if (suffix.empty()) return *this;
  const auto pieces = PiecesOf(bytes_);
  // Values carry their lengths, so bytes equal from a component's start are
  // the same components.
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    const ByteView from = ByteView(bytes_).subspan(it->offset);
    if (from.size() >= suffix.bytes_.size() && std::equal(suffix.bytes_.begin(), suffix.bytes_.end(), from.begin())) {
      return Multiaddr(Bytes(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(it->offset)));
    }
  }
  return *this;
}

// Cuts at the last component with the code, dropping it and all that follows; the address is
// unchanged when no component has it.
Multiaddr Multiaddr::DecapsulateCode(int code) const {
  const auto pieces = PiecesOf(bytes_);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (it->protocol->code == code) {
      return Multiaddr(Bytes(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(it->offset)));
    }
  }
  return *this;
}

bool Multiaddr::HasProtocol(int code) const { return ValueForProtocol(code).has_value(); }

// The first component with the code decides, and its value is given as text.
std::optional<std::string> Multiaddr::ValueForProtocol(int code) const {
  for (const Piece& piece : PiecesOf(bytes_)) {
    if (piece.protocol->code == code) return ValueToText(*piece.protocol, piece.value);
  }
  return std::nullopt;
}

// Only a final /p2p component counts; its value passed CheckValue when the address was built, and
// the assert records that FromBytes must accept it.
std::pair<Multiaddr, std::optional<PeerId>> SplitPeer(const Multiaddr& addr) {
  const auto components = addr.Components();
  if (components.empty() || components.back().code != kP2P) return {addr, std::nullopt};
  auto id = PeerId::FromBytes(components.back().value);
  assert(id.ok());
  if (!id.ok()) return {addr, std::nullopt};
  return {addr.DecapsulateCode(kP2P), std::move(*id)};
}

base::Result<AddrInfo> AddrInfoFromMultiaddr(const Multiaddr& addr) {
  auto [rest, id] = SplitPeer(addr);
  if (!id) return Error::New("multiaddr " + base::Quote(addr.ToString()) + " does not end in /p2p/<peer id>");
  AddrInfo info{std::move(*id), {}};
  // A bare /p2p/<id> yields an info with no addresses.
  if (!rest.empty()) info.addrs.push_back(std::move(rest));
  return info;
}

// One bad address fails the whole batch. Exact duplicates are dropped, and addresses of one peer
// merge into that peer's first AddrInfo in first-seen order: [A/p2p/X, B/p2p/Y, C/p2p/X] gives X
// with A and C, then Y with B.
base::Result<std::vector<AddrInfo>> AddrInfosFromMultiaddrs(std::span<const Multiaddr> addrs) {
  std::vector<AddrInfo> out;
  std::map<PeerId, size_t> index;
  std::set<Multiaddr> seen;
  for (const Multiaddr& addr : addrs) {
    auto info = AddrInfoFromMultiaddr(addr);
    if (!info.ok()) return info.error();
    if (!seen.insert(addr).second) continue;
    const auto [at, added] = index.try_emplace(info->id, out.size());
    if (added) {
      out.push_back(std::move(*info));
    } else {
      auto& known = out[at->second].addrs;
      known.insert(known.end(), info->addrs.begin(), info->addrs.end());
    }
  }
  return out;
}

}  // namespace p2p
