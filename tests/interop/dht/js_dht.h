// The bittorrent-dht peer (peer.mjs) as a child process, scripted over its
// stdin and stdout one JSON object per line. Blocking: call it while no
// operation of ours waits on the event loop (torv's DHT nodes answer on their
// own threads meanwhile).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace interop {

// Why the peer cannot run here (no Node.js 20, modules not installed), or nullopt.
std::optional<std::string> DhtPeerUnavailable();

class JsDht {
 public:
  // Starts the peer with starting nodes on loopback and waits until it has
  // bootstrapped; ok() tells whether it did.
  explicit JsDht(const std::vector<std::string>& bootstrap);
  ~JsDht();
  JsDht(const JsDht&) = delete;
  JsDht& operator=(const JsDht&) = delete;

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  // Sends a command and returns its answer; null after the timeout.
  nlohmann::json Command(nlohmann::json command, std::chrono::seconds timeout = std::chrono::seconds(30));

 private:
  std::optional<nlohmann::json> ReadJson(std::chrono::steady_clock::time_point until);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  int port_ = 0;
  int next_id_ = 1;
};

}  // namespace interop
