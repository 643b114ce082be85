// A js-libp2p peer (tests/interop/peer.mjs) run as a child process and
// scripted over its stdin and stdout, one JSON object per line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace interop {

using Json = nlohmann::json;

// Whether Node.js 20 or later and the installed dependencies are here;
// otherwise the reason the tests are skipped.
std::optional<std::string> Unavailable();

class JsPeer {
 public:
  // Starts the peer and waits for its "ready" event.
  JsPeer(const std::string& seed_hex, std::vector<std::string> extra_args = {});
  ~JsPeer();
  JsPeer(const JsPeer&) = delete;
  JsPeer& operator=(const JsPeer&) = delete;

  const std::string& peer_id() const { return peer_id_; }
  const std::vector<std::string>& addrs() const { return addrs_; }

  // Sends one command and returns its answer (failing the test and
  // returning null after the timeout).
  Json Command(Json command, std::chrono::seconds timeout = std::chrono::seconds(60));
  // The first event, past or future, for which pred holds; null on timeout.
  Json WaitEvent(const std::function<bool(const Json&)>& pred,
                 std::chrono::seconds timeout = std::chrono::seconds(15));

 private:
  bool ReadLine(std::chrono::steady_clock::time_point until);
  void Handle(const std::string& line);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<Json> events_;
  std::vector<Json> answers_;
  int next_id_ = 1;
  std::string peer_id_;
  std::vector<std::string> addrs_;
};

}  // namespace interop
