/*
 * Reads the network secret from fd. On a terminal it prompts on standard error and reads without
 * echo through ReadLineNoEcho; otherwise it reads raw chunks up to the first newline. Both paths
 * cap the line at kMaxSecretLine bytes: the pipe path refuses a longer line, and the terminal path
 * drops the extra bytes.
 */
#include "cmd/torv/secret_input.h"

#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "cmd/torv/terminal.h"

namespace torv::cmd {
namespace {

base::Error TooLong() {
  return base::Error::New("read secret: line longer than " + std::to_string(kMaxSecretLine) + " bytes");
}

base::Result<std::string> ReadFirstLine(int fd) {
  std::string line;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error::Wrap("read secret", base::Error::FromErrno(errno));
    if (n == 0) {
      if (line.empty()) return base::Error::New("no secret provided on stdin");
      break;
    }
    const std::string_view chunk(buf, static_cast<size_t>(n));
    const size_t nl = chunk.find('\n');
    line.append(chunk.substr(0, nl));
    // Checked per chunk, so an endless line fails early instead of growing without bound. For
    // example, 65536 'a's plus "\r" give 65537 bytes, which pass here, and the "\r" is trimmed
    // below.
    if (line.size() > kMaxSecretLine + 1) return TooLong();  // +1 for a "\r" before the "\n"
    if (nl != std::string_view::npos) break;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxSecretLine) return TooLong();
  return line;
}

}  // namespace

base::Result<std::string> readSecret(int fd) {
  if (!IsTerminal(fd)) return ReadFirstLine(fd);
  (void)base::WriteAll(STDERR_FILENO, "Enter the network's 12-word secret: ");
  auto line = ReadLineNoEcho(fd, kMaxSecretLine);
  (void)base::WriteAll(STDERR_FILENO, "\n");
  if (!line.ok()) return base::Error::Wrap("read secret", line.error());
  return line;
}

}  // namespace torv::cmd
