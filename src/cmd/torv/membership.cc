// `torv new` and `torv join`: the two ways a machine becomes a member.
#include <unistd.h>

#include <iostream>

#include "base/fs.h"
#include "base/quote.h"
#include "cmd/torv/args.h"
#include "cmd/torv/handlers.h"
#include "cmd/torv/membership.h"
#include "cmd/torv/secret_input.h"
#include "config/config.h"
#include "network/secret.h"

namespace torv::cmd {
namespace {

// Help text shared by the --config-dir flag of both new and join, whose default comes from
// defaultConfigDir().
constexpr char kConfigDirHelp[] = "directory holding torv's per-network config";

// The node's peer ID text for a secret and name.
base::Result<std::string> PeerIdText(const std::string& secret, const std::string& name) {
  // The identity key is derived from both the secret and the node name, so the PeerID depends on
  // each of them; an error from either step is passed up unchanged.
  auto key = network::DeriveIdentity(secret, name);
  if (!key.ok()) return key.error();
  auto id = network::PeerID(*key);
  if (!id.ok()) return id.error();
  return id->ToString();
}

// Adds the membership under the lock, checking the label once more.
base::Error AddNetwork(const std::string& dir, config::Network n, const std::string& taken_message) {
  // config::Update runs the callback on the loaded config under its lock. The label is checked
  // again here because the earlier Load in runNew or runJoin happened before the lock, so another
  // process could have added the same label in between.
  return config::Update(dir, [&](config::Config& c) -> base::Error {
    if (c.Find(n.Label)) return base::Error::New(taken_message);
    const std::string label = n.Label;
    // The label is copied first because n is moved into Add and can't be read after that.
    if (base::Error err = c.Add(std::move(n))) return err;
    // The first network added becomes the default; a later one leaves an existing default alone.
    if (c.Default.empty()) c.Default = label;
    return {};
  });
}

}  // namespace

void printNewResult(const std::string& name, const std::string& peer_id, const std::string& config_path,
                    const std::string& secret) {
  std::cout << "torv new: created network " << base::Quote(name) << "\n"
            << "  this machine's name: " << name << "\n"
            << "  PeerID:              " << peer_id << "\n"
            << "  config:              " << config_path << "\n"
            << "\n"
            << "shared secret \xE2\x80\x94 write it down and share it once, out of band:\n"
            << "\n"
            << "    " << secret << "\n"
            << "\n"
            << "Anyone holding these 12 words is a full member. Treat it like a root credential.\n"
            << std::flush;
}

void printJoinResult(const std::string& label, const std::string& name, const std::string& peer_id,
                     const std::string& config_path, bool lan) {
  std::cout << "torv join: joined network " << base::Quote(label) << " as " << base::Quote(name) << "\n"
            << "  PeerID:  " << peer_id << "\n"
            << "  config:  " << config_path << "\n";
  if (lan) std::cout << "  scope:   LAN only (mDNS; no DHT or switchboard)\n";
  std::cout << std::flush;
}

base::Error runNew(std::vector<std::string> args) {
  FlagSet fs("new");
  std::string dir;
  fs.String(&dir, "config-dir", defaultConfigDir(), kConfigDirHelp);
  fs.SetUsageText(
      "usage: torv new [--config-dir D] <name>\n\n"
      "create a network and add this machine to it as <name>; prints the secret.\n\n"
      "flags:\n");
  auto name = requireName(fs, std::move(args));
  if (!name.ok()) return name.error();

  // The taken message is built once so that the early check and the check under the lock report
  // the same text.
  const std::string taken = "a network labeled " + base::Quote(*name) + " already exists; pick another name";
  auto current = config::Load(dir);
  if (!current.ok()) return current.error();
  // Checked before a secret is made, so a taken name fails without generating one.
  if (current->Find(*name)) return base::Error::New(taken);

  auto secret = network::NewSecret();
  if (!secret.ok()) return secret.error();
  auto peer = PeerIdText(*secret, *name);
  if (!peer.ok()) return peer.error();
  // Label and node name are both <name>, and the fourth field, the LAN pin that runJoin fills from
  // --lan, is false. The PeerID was derived before this, so a derivation error leaves the config
  // untouched.
  if (base::Error err = AddNetwork(dir, {*name, *name, *secret, false, false, {}}, taken)) return err;
  printNewResult(*name, *peer, base::JoinPath(dir, config::kFileName), *secret);
  return {};
}

base::Error runJoin(std::vector<std::string> args) {
  FlagSet fs("join");
  std::string dir;
  std::string label_flag;
  bool lan = false;
  fs.String(&dir, "config-dir", defaultConfigDir(), kConfigDirHelp);
  fs.String(&label_flag, "network", "", "local label for this network (defaults to <name>); selects it later");
  fs.Bool(&lan, "lan", false, "pin this network to the LAN for this node (mDNS only; never reaches the world)");
  fs.SetUsageText(
      "usage: torv join [--network <label>] [--lan] <name>\n\n"
      "join an existing network using its shared secret (read from a prompt or stdin, never argv).\n\n"
      "flags:\n");
  auto name = requireName(fs, std::move(args));
  if (!name.ok()) return name.error();
  // Without --network, the label is the node name; for example, `torv join laptop` stores the
  // membership under the label laptop.
  const std::string label = label_flag.empty() ? *name : label_flag;
  // The label is validated whichever way it was chosen.
  if (base::Error err = validateName(label)) return err;

  const std::string taken =
      "a network labeled " + base::Quote(label) + " already exists; use --network to pick a different label";
  auto current = config::Load(dir);
  if (!current.ok()) return current.error();
  // Checked before the secret is read, so a taken label fails without prompting.
  if (current->Find(label)) return base::Error::New(taken);

  auto typed = readSecret(STDIN_FILENO);
  if (!typed.ok()) return typed.error();
  // The typed text is normalized before validation, and the normalized form is what gets derived
  // from and stored.
  const std::string secret = network::NormalizeSecret(*typed);
  if (!network::ValidSecret(secret)) {
    return base::Error::New("invalid network secret: not a valid 12-word BIP39 mnemonic");
  }
  auto peer = PeerIdText(secret, *name);
  if (!peer.ok()) return peer.error();
  if (base::Error err = AddNetwork(dir, {label, *name, secret, lan, false, {}}, taken)) return err;
  printJoinResult(label, *name, *peer, base::JoinPath(dir, config::kFileName), lan);
  return {};
}

}  // namespace torv::cmd
