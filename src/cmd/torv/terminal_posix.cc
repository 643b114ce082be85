/*
 * Implements the POSIX terminal helpers. ReadLineNoEcho turns echo off, reads one byte at a time
 * up to a newline, and then puts the saved settings back. While it reads, handlers for four
 * signals restore the terminal from saved_state and saved_fd, then re-raise the signal with
 * default handling.
 */
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cmd/torv/terminal.h"

namespace torv::cmd {
namespace {

// The terminal state to put back if a signal ends the process mid-read.
struct termios saved_state;
// A value of -1 means no read is in progress, so a handler leaves the terminal alone.
volatile sig_atomic_t saved_fd = -1;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndReraise(int sig) {
  if (saved_fd >= 0) tcsetattr(saved_fd, TCSAFLUSH, &saved_state);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool IsTerminal(int fd) { return isatty(fd) == 1; }

base::Result<std::string> ReadLineNoEcho(int fd, size_t max_bytes) {
  struct termios state {};
  if (tcgetattr(fd, &state) != 0) return base::Error::FromErrno(errno);
  struct termios quiet = state;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  // ICANON keeps line mode, so read returns at the newline, and ISIG keeps Ctrl-C raising SIGINT
  // for the handler.
  quiet.c_lflag |= ICANON | ISIG;

  struct sigaction previous[std::size(kSignals)];
  struct sigaction restore {};
  restore.sa_handler = RestoreAndReraise;
  sigemptyset(&restore.sa_mask);
  saved_state = state;
  saved_fd = fd;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &restore, &previous[i]);

  base::Result<std::string> result = base::Error::New("unreachable");
  if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
    result = base::Error::FromErrno(errno);
  } else {
    std::string line;
    bool got_any = false;
    for (;;) {
      char c;
      const ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = base::Error::FromErrno(errno);
        break;
      }
      if (n == 0) {
        result = got_any ? base::Result<std::string>(line) : base::Error::New("end of input");
        break;
      }
      got_any = true;
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result = line;
        break;
      }
      // Bytes past max_bytes are dropped, but reading goes on to the newline, so the rest of an
      // overlong line isn't left in the terminal's input.
      if (line.size() < max_bytes) line += c;
    }
    tcsetattr(fd, TCSAFLUSH, &state);
  }
  saved_fd = -1;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous[i], nullptr);
  return result;
}

}  // namespace torv::cmd
