/*
 * Starts child programs with stdout and stderr captured through pipes. RunProcess is one-shot: it
 * writes optional stdin data and closes it, drains both pipes with poll until both end or the
 * deadline passes, then reaps the child. Spawned keeps a child running while the test works:
 * WaitForOutput pumps the pipes until text appears on stdout, and Wait drains until both pipes
 * close or time runs out, then kills the child if needed and reaps it. Both share ExecChild and
 * drainReady. The status is the exit code, or 128 plus the signal number.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {
namespace {

// errno is reported as a number.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::to_string(errno));
}

// In the child: standard streams from the given descriptors (stdin from
// /dev/null when in is -1), the environment changes, then the program.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv,
                            const std::map<std::string, std::optional<std::string>>& env, int in, int out, int err) {
  dup2(in >= 0 ? in : open("/dev/null", O_RDONLY), 0);
  dup2(out, 1);
  dup2(err, 2);
  for (const auto& [name, value] : env) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does no PATH search, so argv[0] must be a path to the program.
  execv(args[0], args.data());
  // Only reached if exec failed; the parent then sees status 127.
  _exit(127);
}

// Reads what poll found ready on the two pipes into their sinks. A pipe at
// its end is closed and its descriptor set to -1 (which poll skips); the
// number of pipes that ended is returned.
int drainReady(pollfd (&fds)[2], std::string* const (&sinks)[2]) {
  int ended = 0;
  for (int i = 0; i < 2; ++i) {
    // POLLHUP and POLLERR are included so that a pipe whose writer is gone gets read. The read
    // returns 0 and closes it; otherwise poll would keep reporting it without end.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    const ssize_t n = read(fds[i].fd, buf, sizeof buf);
    // A read error counts as an end, the same as EOF.
    if (n > 0) {
      sinks[i]->append(buf, static_cast<size_t>(n));
    } else {
      close(fds[i].fd);
      fds[i].fd = -1;
      ++ended;
    }
  }
  return ended;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in[2], out[2], err[2];
  Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
  const pid_t pid = fork();
  Check(pid >= 0, "fork");
  // The child reads stdin from the pipe only when stdin_data is set, otherwise from /dev/null.
  if (pid == 0) ExecChild(argv, options.env, options.stdin_data ? in[0] : -1, out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (options.stdin_data) {
    // A child that exits without reading its input makes write fail instead of raising SIGPIPE.
    // This setting stays in force for the whole process.
    signal(SIGPIPE, SIG_IGN);
    const std::string& data = *options.stdin_data;
    for (size_t off = 0; off < data.size();) {
      const ssize_t n = write(in[1], data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  // Closing the write end gives the child EOF on stdin.
  close(in[1]);

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* const sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the child is killed. The reap below then yields 128 + 9 = 137.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // EINTR just retries; any other poll error stops reading.
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    open_fds -= drainReady(fds, sinks);
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace testing_support

namespace testing_support {

Spawned::Spawned(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env) {
  int out[2], err[2];
  Check(pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
  pid_ = fork();
  Check(pid_ >= 0, "fork");
  if (pid_ == 0) ExecChild(argv, env, -1, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

Spawned::~Spawned() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Spawned::Pump(std::chrono::milliseconds timeout) {
  struct pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  // On timeout or error nothing is read. drainReady closes ended pipes in the local copy, and the
  // copy-back below records them as -1, which later polls skip.
  if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
  std::string* const sinks[2] = {&result_.out, &result_.err};
  (void)drainReady(fds, sinks);
  out_fd_ = fds[0].fd;
  err_fd_ = fds[1].fd;
}

bool Spawned::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (result_.out.find(text) == std::string::npos) {
    // Gives up when both pipes have ended, because then no more output can come.
    if (std::chrono::steady_clock::now() >= until || (out_fd_ < 0 && err_fd_ < 0)) return false;
    Pump(std::chrono::milliseconds(50));
  }
  return true;
}

void Spawned::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

ProcessResult Spawned::Wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < until) Pump(std::chrono::milliseconds(50));
  int status = 0;
  // Closed pipes do not prove the child has exited, and on timeout they may still be open. A child
  // not yet reaped is killed and then reaped.
  if (waitpid(pid_, &status, WNOHANG) != pid_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // With pid_ at -1 the destructor neither kills nor reaps again.
  pid_ = -1;
  result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result_;
}

}  // namespace testing_support
