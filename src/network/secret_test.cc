/*
 * Tests secret generation, normalisation, validation and every derivation: spelling must not
 * matter, names and purposes must give distinct keys, a few outputs are pinned, and each failure
 * carries its expected message.
 */
#include "network/secret.h"

#include <gtest/gtest.h>

#include <set>

#include "network/labels.h"
#include "network/reach.h"

namespace torv::network {
namespace {

const std::string kSecret = "legal winner thank year wave sausage worth useful legal winner thank yellow";

TEST(Secret, NewSecretsAreTwelveValidWords) {
  std::set<std::string> seen;
  // Five fresh secrets must all differ; each must have 11 spaces, meaning 12 words, and must
  // already be in normalised form.
  for (int i = 0; i < 5; ++i) {
    auto s = NewSecret();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(std::count(s->begin(), s->end(), ' '), 11);
    EXPECT_TRUE(ValidSecret(*s));
    EXPECT_EQ(NormalizeSecret(*s), *s);
    seen.insert(*s);
  }
  EXPECT_EQ(seen.size(), 5u);
}

TEST(Secret, Normalisation) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Legal WINNER thank", "legal winner thank"},
      {"  legal\twinner\n\nthank \r\n", "legal winner thank"},
      {"legal\xC2\xA0winner\xE3\x80\x80thank\xE2\x80\xA8x", "legal winner thank x"},  // NBSP, ideographic, line sep
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                                        // ÉTÉ
      {"\xE2\x84\xAA" "ey", "key"},                                                       // Kelvin sign
      {"", ""},
      {" \t ", ""},
      {"a\xff" "B", "a\xff" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeSecret(c.in), c.out) << c.in;
  EXPECT_TRUE(ValidSecret("  " + std::string("LEGAL winner\tthank year wave sausage worth useful legal winner thank yellow\n")));
  // Changing the last word breaks the checksum, and the next case has only 11 words.
  EXPECT_FALSE(ValidSecret("legal winner thank year wave sausage worth useful legal winner thank thank"));
  EXPECT_FALSE(ValidSecret("legal winner thank year wave sausage worth useful legal winner thank"));
  // A 24-word mnemonic is also accepted.
  EXPECT_TRUE(ValidSecret(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art"));
}

TEST(Secret, DerivationsIgnoreSpellingAndSeparateNames) {
  const std::string messy = "  Legal WINNER\tthank year  wave sausage worth useful legal winner thank yellow\n";
  auto a = DeriveIdentity(kSecret, "laptop");
  auto b = DeriveIdentity(messy, "laptop");
  // Only the name's case differs here, and it must give a different peer ID.
  auto other = DeriveIdentity(kSecret, "Laptop");
  ASSERT_TRUE(a.ok() && b.ok() && other.ok());
  const std::string id = PeerID(*a)->ToString();
  EXPECT_EQ(PeerID(*b)->ToString(), id);
  EXPECT_NE(PeerID(*other)->ToString(), id);
  EXPECT_TRUE(id.starts_with("12D3KooW")) << id;

  EXPECT_EQ(*LANTag(kSecret), *LANTag(messy));
  EXPECT_EQ(*AuthKey(kSecret), *AuthKey(messy));
  EXPECT_EQ(RendezvousSigningKey(kSecret)->private_key, RendezvousSigningKey(messy)->private_key);
  // The salt depends on the name's exact case, and an empty name still gives a full 32-byte hash.
  EXPECT_NE(RendezvousSalt("laptop"), RendezvousSalt("Laptop"));
  EXPECT_EQ(RendezvousSalt("").size(), 32u);

  const std::string tag = *LANTag(kSecret);
  EXPECT_EQ(tag.size(), 22u);
  EXPECT_EQ(tag.front(), '_');
  EXPECT_TRUE(tag.ends_with("._udp"));
  // The first non-hex character after index 0 is at index 17, so indexes 1 to 16 hold 16
  // lower-case hex digits.
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 1), 17u);

  // Every purpose gets its own key.
  auto keys = RendezvousSigningKey(kSecret);
  // These are the auth key, the reach-value key, and the first 32 bytes of the rendezvous and
  // identity private keys; a set of size 4 means no two are equal.
  const std::set<base::Bytes> distinct = {*AuthKey(kSecret),
                                          *deriveKey(kSecret, base::AsBytes(kReachValueLabel), 32),
                                          base::Bytes(keys->private_key.begin(), keys->private_key.begin() + 32),
                                          base::Bytes(a->Raw().begin(), a->Raw().begin() + 32)};
  EXPECT_EQ(distinct.size(), 4u);
}

// These pinned outputs change if a label, the normalisation or any derivation step changes.
TEST(Secret, FixedDerivationsNeverChange) {
  // Members derive these independently; any change here splits networks.
  EXPECT_EQ(PeerID(*DeriveIdentity(kSecret, "laptop"))->ToString(), "12M8VxdFIdHDiiQwTmhcKnOnqzMJuXKOwnA2j8V2BX4Tma57t7c1");
  EXPECT_EQ(*LANTag(kSecret), "_487ab4f7260aad82._udp");
}

TEST(Secret, InvalidSecretsAndNames) {
  const std::string bad = "not a mnemonic";
  EXPECT_EQ(DeriveIdentity(kSecret, "").error().Message(), "node name must not be empty");
  // Each derivation adds its own prefix to deriveKey's message, except AuthKey, which returns it
  // unchanged.
  EXPECT_EQ(DeriveIdentity(bad, "x").error().Message(), "derive identity key: invalid network secret: not a BIP39 mnemonic");
  EXPECT_EQ(RendezvousSigningKey(bad).error().Message(),
            "derive rendezvous signing key: invalid network secret: not a BIP39 mnemonic");
  EXPECT_EQ(LANTag(bad).error().Message(), "derive LAN tag: invalid network secret: not a BIP39 mnemonic");
  EXPECT_EQ(AuthKey(bad).error().Message(), "invalid network secret: not a BIP39 mnemonic");
  // Sealing with a bad secret fails at key derivation, before any encryption happens.
  EXPECT_EQ(SealReachInfo(bad, {}).error().Message(),
            "derive reach-value key: invalid network secret: not a BIP39 mnemonic");
}

}  // namespace
}  // namespace torv::network
