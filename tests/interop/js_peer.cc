/*
 * Runs the js peer as a child process whose stdin and stdout are pipes and talks to it in
 * newline-terminated JSON objects. ReadLine moves bytes from the child's stdout into buffer_ and
 * hands each complete line to Handle, which files objects that have an "event" key in events_ and
 * all other objects in answers_. Command tags a request with a fresh id and reads lines until the
 * answer with that id turns up. WaitEvent scans events_ from the start, so an event that arrived
 * earlier still matches. The constructor blocks on the "ready" event, and only after it are
 * peer_id_ and addrs_ filled.
 */
#include "js_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace interop {
namespace {

const std::string kDir = TORV_INTEROP_DIR;

}  // namespace

std::optional<std::string> Unavailable() {
  // Prints only the major version, so Node 20.11 prints "20". With stderr discarded, a missing
  // node prints nothing and fgets fails.
  FILE* p = popen("node -p 'process.versions.node.split(\".\")[0]' 2>/dev/null", "r");
  char buf[32] = {};
  const bool read = p && fgets(buf, sizeof buf, p);
  if (p) pclose(p);
  if (!read) return "Node.js is not installed";
  // atoi stops at the trailing newline, so "20\n" gives 20. The message keeps that newline from
  // buf.
  if (std::atoi(buf) < 20) return "Node.js " + std::string(buf) + " is older than 20";
  if (!std::filesystem::exists(kDir + "/node_modules/libp2p")) {
    return "the js-libp2p peer is not installed (run tests/interop/setup.sh)";
  }
  return std::nullopt;
}

JsPeer::JsPeer(const std::string& seed_hex, std::vector<std::string> extra_args) {
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the exec'd child. The copies dup2 makes on 0 and
  // 1 drop the flag and survive exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // Port 0 lets the kernel pick a free port. The real addresses come back in the ready event and
  // are copied into addrs_.
  std::vector<std::string> args = {"node", kDir + "/peer.mjs", "--timeout", "120", "--seed", seed_hex,
                                   "--listen", "/ip4/127.0.0.1/tcp/0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("node", argv.data());
    // Reached only if exec fails. The child dies without running the test's destructors, the
    // parent reads EOF, and the ready wait fails.
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: EOF on out_ then means the child closed
  // stdout, and closing in_ gives the child EOF.
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  // A write to a peer that has exited then fails in Command instead of killing the test process.
  signal(SIGPIPE, SIG_IGN);
  const Json ready = WaitEvent([](const Json& e) { return e["event"] == "ready"; }, std::chrono::seconds(30));
  if (ready.is_null()) {
    ADD_FAILURE() << "the js peer did not start";
    return;
  }
  peer_id_ = ready["peerId"];
  for (const auto& a : ready["addrs"]) addrs_.push_back(a);
}

JsPeer::~JsPeer() {
  if (in_ >= 0) close(in_);  // end of input: the peer quits
  if (pid_ > 0) {
    int status = 0;
    // Waits up to 100 × 50 ms = 5 s for the peer to exit on its own before SIGKILL.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(50 * 1000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) close(out_);
}

// Handles exactly one complete line per true result, from the buffer or freshly read. Returns
// false at the deadline, on EOF or on a read error; a partial line stays in buffer_.
bool JsPeer::ReadLine(std::chrono::steady_clock::time_point until) {
  for (;;) {
    if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
      const std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      Handle(line);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return false;
    struct pollfd pfd = {out_, POLLIN, 0};
    // A poll timeout or interrupt loops back to the deadline check above, which ends the wait.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

void JsPeer::Handle(const std::string& line) {
  // Non-throwing parse: malformed lines and JSON that is not an object are dropped.
  Json msg = Json::parse(line, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return;
  if (msg.contains("event")) {
    events_.push_back(std::move(msg));
  } else {
    answers_.push_back(std::move(msg));
  }
}

Json JsPeer::Command(Json command, std::chrono::seconds timeout) {
  // Ids start at 1 and grow per peer, so answers can be matched even when they come out of order.
  const int id = next_id_++;
  command["id"] = id;
  command["timeoutMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  const std::string line = command.dump() + "\n";
  if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "cannot write to the js peer";
    return nullptr;
  }
  // The wait lasts 5 seconds beyond the timeoutMs sent to the peer.
  const auto until = std::chrono::steady_clock::now() + timeout + std::chrono::seconds(5);
  for (;;) {
    // Answers to other ids stay queued for the Command that waits for them.
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
      if ((*it)["id"] == id) {
        Json answer = std::move(*it);
        answers_.erase(it);
        return answer;
      }
    }
    if (!ReadLine(until)) {
      ADD_FAILURE() << "no answer to " << command.dump();
      return nullptr;
    }
  }
}

Json JsPeer::WaitEvent(const std::function<bool(const Json&)>& pred, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Events are never removed, so one event can satisfy several waits. seen only skips events this
  // call already rejected.
  for (size_t seen = 0;;) {
    for (; seen < events_.size(); ++seen) {
      if (pred(events_[seen])) return events_[seen];
    }
    if (!ReadLine(until)) return nullptr;
  }
}

}  // namespace interop
