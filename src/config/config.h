// This machine's memberships, kept in networks.json in the configuration
// directory. Written only by Update (or Save) under networks.json.lock and
// replaced atomically; read by Load without a lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace torv::config {

inline constexpr char kFileName[] = "networks.json";

struct Network {
  std::string Label;   // this machine's name for the network; unique in the file
  std::string Name;    // this node's name in the network
  std::string Secret;  // normalised
  bool LAN = false;    // pinned to the LAN
  bool DHTPublished = false;
  std::vector<std::string> Switchboards;  // last reserved on
};

struct Config {
  std::vector<Network> Networks;
  std::string Default;

  // The first network with this label, or nullptr.
  Network* Find(std::string_view label);
  const Network* Find(std::string_view label) const;
  // Appends n unless its label is taken: "a network labeled %q already exists".
  base::Error Add(Network n);
  // Both do nothing for an unknown label.
  void SetDHTPublished(std::string_view label, bool published);
  void SetSwitchboards(std::string_view label, std::vector<std::string> switchboards);
  // Takes the lock and writes this configuration as it is.
  base::Error Save(const std::string& dir) const;
};

// The file form: two-space indentation, keys in field order, "dht_published"
// and "switchboards" left out when false or empty, null for no networks,
// a trailing newline.
std::string Encode(const Config& config);
// Keys match without regard to case; unknown keys are ignored.
base::Result<Config> Decode(std::string_view text);

// Reads networks.json in dir; a missing file is an empty configuration.
base::Result<Config> Load(const std::string& dir);

// Locks, loads, lets change edit the configuration, and saves it unless
// change returns an error (which is returned unchanged).
base::Error Update(const std::string& dir, const std::function<base::Error(Config&)>& change);

}  // namespace torv::config
