#include "cmd/torv/secret_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "cmd/torv/terminal.h"

namespace torv::cmd {
namespace {

// readSecret on a pipe that carries data and then ends.
base::Result<std::string> FromPipe(const std::string& data) {
  signal(SIGPIPE, SIG_IGN);  // the writer may outlive the read end
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  std::thread writer([&] {
    for (size_t off = 0; off < data.size();) {
      const ssize_t n = write(p[1], data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(p[1]);
  });
  auto got = readSecret(p[0]);
  close(p[0]);  // the writer may still be blocked on a line we did not read
  writer.join();
  return got;
}

TEST(ReadSecret, FirstLineOfAPipe) {
  const struct {
    std::string in;
    std::string want;  // "!" + message for an error
  } cases[] = {
      {"one two three\n", "one two three"},
      {"one two\r\nsecond line\n", "one two"},
      {"no newline at all", "no newline at all"},
      {"\nlater", ""},
      {"\r\n", ""},
      {"", "!no secret provided on stdin"},
      {std::string(kMaxSecretLine, 'a') + "\n", std::string(kMaxSecretLine, 'a')},
      {std::string(kMaxSecretLine, 'a') + "\r\n", std::string(kMaxSecretLine, 'a')},
      {std::string(kMaxSecretLine + 1, 'a') + "\n", "!read secret: line longer than 65536 bytes"},
      {std::string(3 * kMaxSecretLine, 'a'), "!read secret: line longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    auto got = FromPipe(c.in);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got.ok()) << c.in.size();
      EXPECT_EQ(got.error().Message(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(ReadSecret, ReadFailureIsWrapped) {
  auto got = readSecret(-1);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "read secret: bad file descriptor");
}

TEST(ReadLineNoEcho, TerminalEchoIsOffWhileReadingAndRestoredAfter) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(IsTerminal(slave));
  struct termios before {};
  tcgetattr(slave, &before);
  ASSERT_TRUE(before.c_lflag & ECHO);

  std::thread typist([master, slave] {
    // Type only once the reader has switched echo off, as a person would after the prompt.
    for (int i = 0; i < 200; ++i) {
      struct termios now {};
      tcgetattr(slave, &now);
      if (!(now.c_lflag & ECHO)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const char line[] = "abandon ability\n";
    (void)!write(master, line, sizeof line - 1);
  });
  auto got = ReadLineNoEcho(slave, kMaxSecretLine);
  typist.join();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, "abandon ability");

  // Nothing was echoed back to the terminal's screen side.
  struct pollfd pfd = {master, POLLIN, 0};
  EXPECT_EQ(poll(&pfd, 1, 100), 0);
  struct termios after {};
  tcgetattr(slave, &after);
  EXPECT_TRUE(after.c_lflag & ECHO);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace torv::cmd
