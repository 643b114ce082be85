// The protocols a multiaddr may carry, and how each one's value converts
// between its text and its bytes. Used only inside the multiaddr module.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace p2p {

// How a protocol's value is shaped.
enum class ValueKind {
  kNone,       // no value
  kAddress4,   // 4 bytes; dotted quad
  kAddress6,   // 16 bytes; RFC 5952 text
  kPort,       // 2 bytes big-endian; decimal
  kName,       // length-prefixed printable UTF-8 without '/', 1 to 255 bytes
  kPeer,       // length-prefixed peer ID multihash; base58btc
  kMultihash,  // length-prefixed multihash; multibase (base64url on output)
  kPath,       // length-prefixed absolute path; runs to the end of the text
};

struct Protocol {
  int code;
  std::string_view name;
  ValueKind kind;
};

// The protocol with that code, or nullptr.
const Protocol* FindProtocol(int code);
// The protocol with that name ("ipfs" is p2p), or nullptr.
const Protocol* FindProtocol(std::string_view name);

// The size of every value of the kind, or -1 when values carry a varint
// length prefix.
int FixedValueSize(ValueKind kind);

// The bytes of a value given as text, or why the text is not a valid value.
base::Result<base::Bytes> ValueFromText(const Protocol& p, std::string_view text);
// Why value is not a valid value for p; no error when it is.
base::Error CheckValue(const Protocol& p, base::ByteView value);
// The text of a value that CheckValue accepts; for kPath it keeps the
// leading '/'.
std::string ValueToText(const Protocol& p, base::ByteView value);

}  // namespace p2p
