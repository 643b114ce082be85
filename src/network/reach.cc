/*
 * Writes the reach record as JSON and seals or opens bytes with AES-256-GCM under a key derived
 * from the network secret. Callers encode and then seal, or open and then decode, because the JSON
 * and crypto steps are separate. Sealing draws a fresh random nonce and puts it in front of the
 * ciphertext, and opening splits that nonce off again.
 */
#include "network/reach.h"

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "network/labels.h"
#include "network/secret.h"

namespace torv::network {

std::string EncodeReachInfo(const ReachInfo& info) {
  base::JsonWriter w({"", true});
  w.BeginObject().Key("switchboards");
  // An empty list is written as null, which is the withdrawal form.
  if (info.Switchboards.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const std::string& s : info.Switchboards) w.String(s);
    w.EndArray();
  }
  w.EndObject();
  return w.Take();
}

base::Result<ReachInfo> DecodeReachInfo(std::string_view json) {
  auto doc = base::ParseJson(json);
  if (!doc.ok()) return doc.error();
  if (!doc->is_object()) return base::TypeError("reach-info", "an object", *doc);
  ReachInfo info;
  const base::Json* list = base::FindKey(*doc, "switchboards");
  // A missing key and a null value both give an empty list, so both read as a withdrawal.
  if (!list || list->is_null()) return info;
  if (!list->is_array()) return base::TypeError("switchboards", "a list", *list);
  for (const auto& item : *list) {
    // A single non-string item fails the whole record rather than being skipped.
    if (!item.is_string()) return base::TypeError("switchboards", "strings", item);
    info.Switchboards.push_back(item.get<std::string>());
  }
  return info;
}

base::Result<crypto::Aes256Gcm> reachValueAEAD(std::string_view secret) {
  // A secret that is not a valid mnemonic fails here, so every seal or open with such a secret
  // fails before any encryption.
  auto key = deriveKey(secret, base::AsBytes(kReachValueLabel), 32);
  if (!key.ok()) return base::Error::Wrap("derive reach-value key", key.error());
  return crypto::Aes256Gcm::New(*key);
}

base::Result<base::Bytes> SealReachInfo(std::string_view secret, base::ByteView plaintext) {
  auto aead = reachValueAEAD(secret);
  if (!aead.ok()) return aead.error();
  // Each call draws a new random nonce, so sealing the same plaintext twice gives different bytes.
  auto nonce = crypto::RandomBytes(crypto::kGcmNonceSize);
  if (!nonce.ok()) return base::Error::Wrap("nonce", nonce.error());
  auto sealed = aead->Seal(*nonce, plaintext);
  if (!sealed.ok()) return sealed.error();
  // The output layout is nonce followed by the Seal output, so an n-byte plaintext grows by the
  // nonce and tag sizes.
  base::Bytes out = std::move(*nonce);
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

base::Result<base::Bytes> OpenReachInfo(std::string_view secret, base::ByteView sealed) {
  auto aead = reachValueAEAD(secret);
  if (!aead.ok()) return aead.error();
  // Input shorter than a nonce cannot be split; input of exactly a nonce passes this check and
  // then fails authentication in Open.
  if (sealed.size() < crypto::kGcmNonceSize) return base::Error::New("reach-info ciphertext too short");
  auto plain = aead->Open(sealed.first(crypto::kGcmNonceSize), sealed.subspan(crypto::kGcmNonceSize));
  if (!plain.ok()) return base::Error::Wrap("decrypt reach-info", plain.error());
  return plain;
}

}  // namespace torv::network
