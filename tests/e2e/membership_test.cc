// `torv new` and `torv join` as a user runs them, each in a fresh
// configuration directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;

// A fixed valid 12-word secret, used where the test needs to know exactly what gets stored.
const std::string kSecret = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Usage printed before some argument errors. The default directory shown comes from the HOME that
// Torv sets.
const std::string kNewUsage =
    "usage: torv new [--config-dir D] <name>\n\n"
    "create a network and add this machine to it as <name>; prints the secret.\n\n"
    "flags:\n"
    "  -config-dir string\n"
    "    \tdirectory holding torv's per-network config (default \"/home/tester/.config/torv\")\n";

class Membership : public ::testing::Test {
 protected:
  // Runs the binary with HOME fixed and XDG_CONFIG_HOME given no value, so defaults never point at
  // the real user's configuration. The input, when present, is passed as stdin data.
  ProcessResult Torv(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), TORV_BINARY);
    ProcessOptions options;
    options.stdin_data = std::move(input);
    options.env = {{"HOME", "/home/tester"}, {"XDG_CONFIG_HOME", std::nullopt}};
    return RunProcess(args, options);
  }
  // Each test has its own temporary directory, and Dir("other") gives a second, independent config
  // directory.
  std::string Dir(const std::string& name = "cfg") { return tmp_.Join(name); }
  TempDir tmp_;
};

// The peer ID and secret printed by `new`.
struct NewOutput {
  std::string peer;
  std::string secret;
};
// Takes the peer ID after "PeerID:" and the secret from the first line made of four spaces
// followed by lowercase letters and spaces only. A field stays empty if its pattern is not found.
NewOutput ParseNew(const std::string& out) {
  std::smatch m;
  NewOutput r;
  if (std::regex_search(out, m, std::regex("PeerID: +(\\S+)"))) r.peer = m[1];
  if (std::regex_search(out, m, std::regex("\n    ([a-z ]+)\n"))) r.secret = m[1];
  return r;
}

TEST_F(Membership, NewCreatesANetworkAndPrintsItsSecret) {
  const auto r = Torv({"new", "home", "--config-dir", Dir()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const NewOutput printed = ParseNew(r.out);
  // 12D3KooW is the usual text prefix of libp2p peer IDs for Ed25519 keys.
  EXPECT_TRUE(printed.peer.starts_with("12D3KooW"));
  // Eleven spaces mean twelve words.
  EXPECT_EQ(std::count(printed.secret.begin(), printed.secret.end(), ' '), 11);
  EXPECT_EQ(r.out,
            "torv new: created network \"home\"\n"
            "  this machine's name: home\n"
            "  PeerID:              " + printed.peer + "\n"
            "  config:              " + Dir() + "/networks.json\n"
            "\n"
            "shared secret \xE2\x80\x94 write it down and share it once, out of band:\n"
            "\n"
            "    " + printed.secret + "\n"
            "\n"
            "Anyone holding these 12 words is a full member. Treat it like a root credential.\n");
  const std::string file = ReadFile(Dir() + "/networks.json");
  // The secret is stored as plain text, "lan" defaults to false, and the first network becomes the
  // default.
  EXPECT_EQ(file,
            "{\n  \"networks\": [\n    {\n      \"label\": \"home\",\n      \"name\": \"home\",\n"
            "      \"secret\": \"" + printed.secret + "\",\n      \"lan\": false\n    }\n  ],\n"
            "  \"default\": \"home\"\n}\n");
  struct stat st {};
  ASSERT_EQ(stat((Dir() + "/networks.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Twice: refused, file unchanged.
  const auto again = Torv({"new", "--config-dir=" + Dir(), "home"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "torv new: a network labeled \"home\" already exists; pick another name\n");
  EXPECT_EQ(ReadFile(Dir() + "/networks.json"), file);

  // A second network keeps the default; a joiner with the same secret and
  // name derives the same peer ID.
  ASSERT_EQ(Torv({"new", "work", "--config-dir", Dir()}).status, 0);
  // A second network does not take over the default.
  EXPECT_NE(ReadFile(Dir() + "/networks.json").find("\"default\": \"home\"\n"), std::string::npos);
  // A different config directory joining with the same secret and name must print the same peer
  // ID, so the ID depends on those two inputs and not on the directory.
  const auto joined = Torv({"join", "home", "--config-dir", Dir("other")}, printed.secret + "\n");
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_NE(joined.out.find("  PeerID:  " + printed.peer + "\n"), std::string::npos) << joined.out;
}

TEST_F(Membership, NewArgumentsAndErrors) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // exact standard error; "*" + text: ends with text
  } cases[] = {
      {{"new", "-h"}, 1, kNewUsage + "torv new: flag: help requested\n"},
      {{"new"}, 1, kNewUsage + "torv new: expected a <name>\n"},
      {{"new", ""}, 1, kNewUsage + "torv new: expected a <name>\n"},
      {{"new", "home", "other", "--config-dir", "/x"}, 1, "torv new: unexpected extra argument \"other\"\n"},
      {{"new", "my home", "--config-dir", "/x"}, 1,
       "torv new: name \"my home\" must not contain spaces or path separators\n"},
      {{"new", "a/b", "--config-dir", "/x"}, 1, "torv new: name \"a/b\" must not contain spaces or path separators\n"},
      {{"new", "--bogus"}, 1, "flag provided but not defined: -bogus\n" + kNewUsage +
                                  "torv new: flag provided but not defined: -bogus\n"},
  };
  for (const auto& c : cases) {
    const auto r = Torv(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // Every case fails before anything is written, so /x is never created.
  EXPECT_FALSE(std::filesystem::exists("/x"));

  // An empty argument before the name counts as no name.
  const auto r = Torv({"new", "", "home", "--config-dir", Dir()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("created network \"home\""), std::string::npos);
}

TEST_F(Membership, JoinReadsANormalisedSecretFromStdin) {
  const auto r = Torv({"join", "--network", "work", "laptop", "--lan", "--config-dir", Dir()},
                      "  LEGAL winner\tthank year  wave sausage worth useful legal winner thank yellow\r\nignored\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("PeerID:  (\\S+)")));
  EXPECT_EQ(r.out, "torv join: joined network \"work\" as \"laptop\"\n"
                   "  PeerID:  " + m[1].str() + "\n"
                   "  config:  " + Dir() + "/networks.json\n"
                   "  scope:   LAN only (mDNS; no DHT or switchboard)\n");
  const std::string file = ReadFile(Dir() + "/networks.json");
  EXPECT_NE(file.find("\"label\": \"work\",\n      \"name\": \"laptop\",\n      \"secret\": \"" + kSecret +
                      "\",\n      \"lan\": true\n"),
            std::string::npos)
      << file;
  // In a fresh directory, the first network becomes the default through join as well.
  EXPECT_NE(file.find("\"default\": \"work\""), std::string::npos);

  // The same label again fails before any secret is read.
  const auto taken = Torv({"join", "laptop", "--network=work", "--config-dir", Dir()});
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.err,
            "torv join: a network labeled \"work\" already exists; use --network to pick a different label\n");

  // Without --lan there is no scope line.
  const auto plain = Torv({"join", "desk", "--config-dir", Dir()}, kSecret);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("scope"), std::string::npos);
  EXPECT_NE(ReadFile(Dir() + "/networks.json").find("\"default\": \"work\""), std::string::npos);
}

// A leading blank line is refused rather than skipped, because only the first line is read. A
// repeated final word or a missing twelfth word also fails validation.
TEST_F(Membership, JoinRefusesBadSecrets) {
  const struct {
    std::optional<std::string> input;
    std::string err;
  } cases[] = {
      {"", "torv join: no secret provided on stdin\n"},
      {std::nullopt, "torv join: no secret provided on stdin\n"},
      {"\n" + kSecret + "\n", "torv join: invalid network secret: not a valid 12-word BIP39 mnemonic\n"},
      {"legal winner thank year wave sausage worth useful legal winner thank thank\n",
       "torv join: invalid network secret: not a valid 12-word BIP39 mnemonic\n"},
      {"legal winner thank year wave sausage worth useful legal winner thank\n",
       "torv join: invalid network secret: not a valid 12-word BIP39 mnemonic\n"},
  };
  for (const auto& c : cases) {
    const auto r = Torv({"join", "laptop", "--config-dir", Dir()}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // No failing join creates the config directory.
  EXPECT_FALSE(std::filesystem::exists(Dir()));
}

}  // namespace
