/*
 * Runs the bittorrent-dht peer script under Node.js as a child process and talks to it through two
 * pipes, one JSON object per line. DhtPeerUnavailable checks for a recent Node.js and the
 * installed module before a test builds a JsDht. The constructor forks the peer and blocks until
 * it reports "ready" with a port. Command then writes a request tagged with a fresh id and reads
 * lines until the answer with that id arrives. ReadJson is the only reader of the child's output.
 * It keeps any partial line in buffer_ between calls. The destructor closes the child's input and
 * reaps it.
 */
#include "js_dht.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace interop {
namespace {

// Directory of peer.mjs and its node_modules, fixed when the test is compiled.
const std::string kDir = TORV_DHT_INTEROP_DIR;

bool NodeIsRecent() {
  // Prints only the major version, so "22\n" reads back through atoi as 22; with no node, fgets
  // reads nothing and the check fails.
  FILE* p = popen("node -p 'process.versions.node.split(\".\")[0]' 2>/dev/null", "r");
  if (!p) return false;
  char buf[16] = {};
  const bool read = fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  return read && std::atoi(buf) >= 20;
}

}  // namespace

std::optional<std::string> DhtPeerUnavailable() {
  if (!NodeIsRecent()) return "Node.js 20 or later is not installed";
  if (!std::filesystem::exists(kDir + "/node_modules/bittorrent-dht")) {
    return "bittorrent-dht is not installed: run tests/interop/dht/setup.sh";
  }
  return std::nullopt;
}

JsDht::JsDht(const std::vector<std::string>& bootstrap) {
  int to_child[2], from_child[2];
  // On any early return port_ stays 0, so ok() reports false.
  if (pipe2(to_child, O_CLOEXEC) != 0) return;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  std::vector<std::string> args{"node", kDir + "/peer.mjs"};
  for (const auto& b : bootstrap) {
    args.push_back("--bootstrap");
    args.push_back(b);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  // In the child, the pipe ends become stdin and stdout; the original descriptors carry O_CLOEXEC
  // and close at exec, while the dup2 copies stay open.
  if (pid_ == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    execvp("node", argv.data());
    // Reached only if exec fails; 127 is the shell's status for a command not found.
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Other events before "ready" are read and dropped; if 30 s pass or the pipe closes first, port_
  // stays 0.
  while (auto event = ReadJson(until)) {
    if (event->value("event", "") == "ready") {
      port_ = event->value("port", 0);
      break;
    }
  }
}

JsDht::~JsDht() {
  if (in_ >= 0) close(in_);  // the peer exits at the end of its input
  if (pid_ > 0) {
    // Waits up to 50 × 100 ms = 5 s for the peer to exit on its own, then kills it and reaps it so
    // no zombie is left.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(100 * 1000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) close(out_);
}

nlohmann::json JsDht::Command(nlohmann::json command, std::chrono::seconds timeout) {
  // Answers are matched by id. Lines with another id, or events, that arrive while waiting are
  // consumed and lost.
  const int id = next_id_++;
  command["id"] = id;
  const std::string line = command.dump() + "\n";
  // A short or failed write yields a null json, like a timeout.
  if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (auto answer = ReadJson(until)) {
    if (answer->value("id", 0) == id) return *answer;
  }
  return nullptr;
}

std::optional<nlohmann::json> JsDht::ReadJson(std::chrono::steady_clock::time_point until) {
  for (;;) {
    // Complete lines already buffered are served before reading more; lines that are not valid
    // JSON are skipped.
    if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
      const std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      auto parsed = nlohmann::json::parse(line, nullptr, false);
      if (!parsed.is_discarded()) return parsed;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // Waits only for the time left before until; a timeout, poll error or EOF (n == 0) ends the
    // read with nullopt.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace interop
