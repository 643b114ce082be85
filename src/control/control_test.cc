/*
 * Tests the control socket end to end on one io_context. A fixture serves stub Handlers from a
 * temporary directory; tests send raw request lines or use the Send functions, then compare
 * replies and the calls the stubs logged. EchoStream plays the remote side of a forward. Other
 * tests cover readLine's bounds, parseReply, the request deadline, cancellation by a departing
 * client, and Listen with a live, stale and too-long socket path.
 */
#include "control/control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <fstream>

#include "base/async.h"
#include "support/co_assert.h"
#include "support/loop.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"

namespace torv::control {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the callbacks saw.
struct Calls {
  // One entry per callback call, in the text each stub writes.
  std::vector<std::string> log;
  // Set by the slow ping stub to whether its token was done when it gave up.
  bool ping_cancelled = false;
  // Set by EchoStream::Close.
  bool stream_closed = false;
};

// A remote stream that echoes what it is sent.
class EchoStream final : public p2p::ByteStream {
 public:
  explicit EchoStream(Calls* calls) : calls_(calls) {}
  // Polls every 5ms until there is data, an ended write side, or a close. After CloseWrite, queued
  // bytes are still returned before Eof, so a reader gets the whole echo.
  asio::awaitable<base::Result<size_t>> ReadSome(std::span<uint8_t> buf) override {
    while (pending_.empty() && !ended_ && !closed_) co_await base::Sleep(base::Token(), 5ms);
    if (closed_) co_return base::Error::New("closed");
    if (pending_.empty()) co_return p2p::Eof();
    const size_t n = std::min(buf.size(), pending_.size());
    std::copy_n(pending_.begin(), n, buf.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(n));
    co_return n;
  }
  // Writes are queued for the next ReadSome, which is what makes the stream echo.
  asio::awaitable<base::Error> WriteV(std::span<const p2p::ByteView> parts) override {
    for (auto p : parts) pending_.insert(pending_.end(), p.begin(), p.end());
    co_return base::Error();
  }
  asio::awaitable<base::Error> CloseWrite() override {
    ended_ = true;
    co_return base::Error();
  }
  void Close() override {
    closed_ = true;
    calls_->stream_closed = true;
  }

 private:
  Calls* calls_;
  p2p::Bytes pending_;
  bool ended_ = false, closed_ = false;
};

// Comma-joined; an empty list gives an empty string, so the stubs log "[]".
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

class ControlTest : public ::testing::Test {
 protected:
  // Resolve is left unset, so resolve requests are unknown commands unless a test installs one.
  void SetUp() override {
    auto h = std::make_shared<Handlers>();
    Calls* calls = &calls_;
    // Fails only for the label bad.
    h->Down = [calls](std::string label) -> asio::awaitable<base::Error> {
      calls->log.push_back("down " + label);
      co_return label == "bad" ? base::Error::New("no network \"bad\"") : base::Error();
    };
    // Target slow polls up to 5s for its token to end and records whether it did. near is direct,
    // gone fails, and any other target is relayed.
    h->Ping = [calls](base::Token t, std::string n, std::string target,
                      std::vector<std::string> via) -> asio::awaitable<base::Result<bool>> {
      calls->log.push_back("ping " + n + " " + target + " [" + Join(via) + "]");
      if (target == "slow") {
        for (int i = 0; i < 500 && !t.Done(); ++i) co_await base::Sleep(base::Token(), 10ms);
        calls->ping_cancelled = t.Done();
        co_return base::Error::New("gave up");
      }
      if (target == "gone") co_return base::Error::New("could not reach \"gone\"");
      co_return target == "near";
    };
    // Ignores its token. Target slow sleeps 300ms, so a byte the client sends after the line
    // reaches the watch while Forward is pending.
    h->Forward = [calls](base::Token, std::string n, std::string target, uint16_t port,
                         std::vector<std::string> via) -> asio::awaitable<base::Result<std::shared_ptr<p2p::ByteStream>>> {
      calls->log.push_back("forward " + n + " " + target + " " + std::to_string(port) + " [" + Join(via) + "]");
      if (target == "slow") co_await base::Sleep(base::Token(), 300ms);
      co_return std::make_shared<EchoStream>(calls);
    };
    handlers_ = h;
  }
  // Tests that never call this run with no node on the socket.
  void Serve(std::shared_ptr<const Handlers> h) {
    auto l = Listen(io_.get_executor(), dir_.path());
    ASSERT_TRUE(l.ok()) << l.error().Message();
    listener_ = std::move(*l);
    base::Spawn(io_.get_executor(), ServeHandlers(*listener_, std::move(h)));
  }
  // Closing the listener ends ServeHandlers' accept loop. restart lets the context run again after
  // earlier runs returned, and run_for gives pending tasks 50ms.
  void TearDown() override {
    if (listener_) listener_->Close();
    io_.restart();
    io_.run_for(50ms);
  }
  // Sends raw bytes as a client and reads everything until the server closes.
  asio::awaitable<std::string> Exchange(std::string request) {
    auto c = co_await DialLocal(base::Token().WithTimeout(5s), SocketPath(dir_.path()));
    EXPECT_TRUE(c.ok());
    if (!c.ok()) co_return "";
    (*c)->SetDeadline(Clock::now() + 15s);
    const base::ByteView out = base::AsBytes(request);
    (void)co_await (*c)->Write(out);
    std::string got;
    uint8_t buf[256];
    // Reads until any error, end of input included, so every byte the server wrote before closing
    // is returned.
    for (;;) {
      auto n = co_await (*c)->ReadSome(buf);
      if (!n.ok()) break;
      got.append(reinterpret_cast<char*>(buf), *n);
    }
    co_return got;
  }

  asio::io_context io_;
  testing_support::TempDir dir_;
  Calls calls_;
  std::shared_ptr<const Handlers> handlers_;
  std::unique_ptr<LocalListener> listener_;
};

// call is empty where no callback is reached. resolve has no callback here, so even a well-formed
// resolve is unknown. "down" alone calls Down with an empty label, and "hello\r" is quoted with
// its \r kept.
TEST_F(ControlTest, RequestsAreDispatchedByTheirFields) {
  Serve(handlers_);
  struct Case {
    std::string request, reply, call;
  } cases[] = {
      {"down home extra\n", "ok\n", "down home"},
      {"down\n", "ok\n", "down "},
      {"down bad\n", "error: no network \"bad\"\n", "down bad"},
      {"  ping \t home near  \n", "ok direct\n", "ping home near []"},
      {"ping home far sb1 sb2\n", "ok relayed\n", "ping home far [sb1,sb2]"},
      {"ping home gone\n", "error: could not reach \"gone\"\n", "ping home gone []"},
      {"ping home\n", "error: unknown command \"ping home\"\n", ""},
      {"resolve home laptop extra\n", "error: unknown command \"resolve home laptop extra\"\n", ""},
      {"resolve home laptop\n", "error: unknown command \"resolve home laptop\"\n", ""},  // no callback
      {"\n", "error: unknown command \"\"\n", ""},
      {"hello\r\n", "error: unknown command \"hello\\r\"\n", ""},
      {"forward home laptop 70000\n", "error: bad port \"70000\"\n", ""},
      {"forward home laptop ssh\n", "error: bad port \"ssh\"\n", ""},
      {"forward home laptop -1\n", "error: bad port \"-1\"\n", ""},
  };
  // Each case uses its own connection and loop run; clearing the log makes call cover only that
  // request.
  for (const Case& c : cases) {
    calls_.log.clear();
    testing_support::RunOnLoop(io_, [&]() -> asio::awaitable<void> {
      EXPECT_EQ(co_await Exchange(c.request), c.reply) << c.request;
    });
    EXPECT_EQ(Join(calls_.log), c.call) << c.request;
  }
}

// Copies the fixture's handlers and adds Resolve. The old target's error mentions "unknown
// command", which checks that parseReply maps it to the unsupported-binary message.
TEST_F(ControlTest, ClientsReadTheirReplies) {
  auto h = std::make_shared<Handlers>(*handlers_);
  h->Resolve = [](base::Token, std::string, std::string target) -> asio::awaitable<base::Result<std::string>> {
    if (target == "old") co_return base::Error::New("unknown command \"resolve\" here");
    co_return std::string("available");
  };
  Serve(h);
  testing_support::RunOnLoop(io_, [&]() -> asio::awaitable<void> {
    const base::Token t = base::Token().WithTimeout(10s);
    auto direct = co_await SendPing(t, dir_.path(), "home", "near", {});
    CO_ASSERT_OK(direct);
    EXPECT_TRUE(*direct);
    auto relayed = co_await SendPing(t, dir_.path(), "home", "far", {"/ip4/1.2.3.4/tcp/1/p2p/x"});
    CO_ASSERT_OK(relayed);
    EXPECT_FALSE(*relayed);
    auto gone = co_await SendPing(t, dir_.path(), "home", "gone", {});
    EXPECT_EQ(gone.error().Message(), "could not reach \"gone\"");
    auto state = co_await SendResolve(t, dir_.path(), "home", "laptop");
    CO_ASSERT_OK(state);
    EXPECT_EQ(*state, "available");
    auto old = co_await SendResolve(t, dir_.path(), "home", "old");
    EXPECT_EQ(old.error().Message(),
              "the running `torv up` does not support this command; restart it with the current torv binary "
              "(error: unknown command \"resolve\" here)");
    // An empty label sends "down ", which parseRequest reads as down with no label, so the stub
    // logs "down ".
    const DownResult down = co_await SendDown(t, dir_.path(), "");
    EXPECT_TRUE(down.reached);
    EXPECT_FALSE(down.err);
    const DownResult bad = co_await SendDown(t, dir_.path(), "bad");
    EXPECT_TRUE(bad.reached);
    // SendDown keeps the server's "error: " prefix inside its own message.
    EXPECT_EQ(bad.err.Message(), "control socket: error: no network \"bad\"");
  });
  EXPECT_EQ(Join(calls_.log), "ping home near [],ping home far [/ip4/1.2.3.4/tcp/1/p2p/x],ping home gone [],down ,down bad");
}

// Covers bare ok, extra spaces, a trailing \r, an error prefix, other text, and "okay", which is
// not ok.
TEST_F(ControlTest, ReplyLines) {
  struct Case {
    std::string line, value, error;
  } cases[] = {
      {"ok", "", ""},
      {"ok  word ", "word", ""},
      {"  ok direct\r", "direct", ""},
      {"error: no networks currently up", "", "no networks currently up"},
      {"something else", "", "something else"},
      {"okay", "", "okay"},
  };
  for (const Case& c : cases) {
    auto got = parseReply(c.line);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.line << ": " << got.error().Message();
      EXPECT_EQ(*got, c.value) << c.line;
    } else {
      ASSERT_FALSE(got.ok()) << c.line;
      EXPECT_EQ(got.error().Message(), c.error) << c.line;
    }
  }
}

TEST_F(ControlTest, LinesAreBoundedAndNothingAfterThemIsConsumed) {
  testing_support::RunOnLoop(io_, [&]() -> asio::awaitable<void> {
    // Reading exactly four bytes after the line shows readLine left "rest" in the stream.
    const base::ByteView script = base::AsBytes("ok\nrest");
    testing_support::ScriptedStream s(base::Bytes(script.begin(), script.end()));
    auto line = co_await readLine(s);
    CO_ASSERT_OK(line);
    EXPECT_EQ(*line, "ok");
    uint8_t rest[4];
    EXPECT_FALSE(co_await p2p::ReadFull(s, rest));

    // 1023 bytes without a line feed end in Eof, 1024 before a line feed are too long, and 1023
    // then a line feed is the longest accepted line.
    testing_support::ScriptedStream fits(base::Bytes(1023, 'a'));
    EXPECT_TRUE((co_await readLine(fits)).error().Is(p2p::Eof()));  // a partial line is never returned
    base::Bytes long_line(1024, 'a');
    long_line.push_back('\n');
    testing_support::ScriptedStream too_long(long_line);
    EXPECT_EQ((co_await readLine(too_long)).error().Message(), "control reply too long");
    base::Bytes longest(1023, 'a');
    longest.push_back('\n');
    testing_support::ScriptedStream at_limit(longest);
    EXPECT_TRUE((co_await readLine(at_limit)).ok());
  });
}

TEST_F(ControlTest, ForwardBridgesAndRefusesClientsThatSpeakTooEarly) {
  Serve(handlers_);
  testing_support::RunOnLoop(io_, [&]() -> asio::awaitable<void> {
    // A one-second token: its deadline would break the bridged stream if it stayed on the
    // connection. The via "sb" travels as a fifth field.
    auto conn = co_await SendForward(base::Token().WithTimeout(1s), dir_.path(), "home", "laptop", 22, {"sb"});
    CO_ASSERT_OK(conn);
    co_await base::Sleep(base::Token(), 1100ms);  // past the token's deadline: none is left on the connection
    const base::ByteView hello = base::AsBytes("hello");
    CO_ASSERT_FALSE(co_await (*conn)->Write(hello));
    // Ending the write side lets EchoStream report end of input after echoing, which ends the read
    // loop.
    CO_ASSERT_FALSE(co_await (*conn)->CloseWrite());
    std::string back;
    uint8_t buf[64];
    for (;;) {
      auto n = co_await (*conn)->ReadSome(buf);
      if (!n.ok()) break;
      back.append(reinterpret_cast<char*>(buf), *n);
    }
    EXPECT_EQ(back, "hello");
    (*conn)->Close();

    // A byte before the reply: the opened stream is closed and refused.
    calls_.stream_closed = false;
    // The slow stub keeps Forward pending for 300ms, so the x after the line is read by the watch
    // and marks the client as stray.
    EXPECT_EQ(co_await Exchange("forward home slow 22\nx"),
              "error: unexpected data before the forward was established\n");
    EXPECT_TRUE(calls_.stream_closed);
  });
  EXPECT_EQ(calls_.log.front(), "forward home laptop 22 [sb]");
}

TEST_F(ControlTest, AClientThatLeavesCancelsItsRequest) {
  Serve(handlers_);
  testing_support::RunOnLoop(io_, [&]() -> asio::awaitable<void> {
    // The slow ping polls its token; closing the client ends the watch's read, which cancels that
    // token. The loop below allows up to 2s for the stub to notice.
    auto c = co_await DialLocal(base::Token().WithTimeout(5s), SocketPath(dir_.path()));
    CO_ASSERT_OK(c);
    const base::ByteView request = base::AsBytes("ping home slow\n");
    CO_ASSERT_FALSE(co_await (*c)->Write(request));
    co_await base::Sleep(base::Token(), 100ms);
    (*c)->Close();
    for (int i = 0; i < 100 && !calls_.ping_cancelled; ++i) co_await base::Sleep(base::Token(), 20ms);
    EXPECT_TRUE(calls_.ping_cancelled);
  });
}

TEST_F(ControlTest, ARequestLineMustComeWithinTenSeconds) {
  Serve(handlers_);
  testing_support::RunOnLoop(io_, [&]() -> asio::awaitable<void> {
    const auto start = Clock::now();
    // With no line feed, readLine waits until the 10s request deadline, the server closes without
    // replying, and no callback runs; the lower bound allows 100ms of timer slack.
    EXPECT_EQ(co_await Exchange("ping home near"), "");  // no line feed: no reply, then closed
    EXPECT_GE(Clock::now() - start, 9900ms);
    EXPECT_TRUE(calls_.log.empty());
  });
}

TEST_F(ControlTest, OneResidentNodePerDirectory) {
  const std::string nested = dir_.Join("a/b/torv");
  // Listen must create the nested directories with mode 0700, and a second Listen on the same
  // directory finds the first one answering.
  auto first = Listen(io_.get_executor(), nested);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  struct stat st {};
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto second = Listen(io_.get_executor(), nested);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "another torv up process is already using " + SocketPath(nested));

  // A socket file left by a node that died does not stop the next one.
  const std::string stale = dir_.Join("stale");
  auto dead = Listen(io_.get_executor(), stale);
  ASSERT_TRUE(dead.ok());
  // The hard link keeps the socket file while Close removes up.sock. Renaming it back leaves a
  // socket nobody listens on, which the next Listen must remove.
  ASSERT_EQ(link(SocketPath(stale).c_str(), dir_.Join("keep").c_str()), 0);
  (*dead)->Close();  // removes up.sock; put the dead socket file back
  ASSERT_EQ(rename(dir_.Join("keep").c_str(), SocketPath(stale).c_str()), 0);
  auto next = Listen(io_.get_executor(), stale);
  EXPECT_TRUE(next.ok()) << next.error().Message();
  (*next)->Close();
  EXPECT_NE(access(SocketPath(stale).c_str(), F_OK), 0);  // closing removes the file

  // A 120-character directory name puts the socket path past the unix socket path limit, so
  // binding fails and the error carries the hint.
  const std::string deep = dir_.Join(std::string(120, 'd'));
  auto too_deep = Listen(io_.get_executor(), deep);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().Message(),
            "listen on control socket " + SocketPath(deep) +
                ": socket path is too long (the config dir may be too deep for a unix socket, or on a filesystem "
                "that cannot host one; move --config-dir to a shorter local path)");
}

TEST_F(ControlTest, WithoutAResidentNode) {
  testing_support::RunOnLoop(io_, [&]() -> asio::awaitable<void> {
    // With nothing listening, ping and forward report kNotRunning, while SendDown gives reached
    // false and no error. A token cancelled beforehand yields its cancellation error instead.
    auto ping = co_await SendPing(base::Token().WithTimeout(5s), dir_.path(), "home", "near", {});
    EXPECT_EQ(ping.error().Message(), "the node isn't running: start `torv up` first");
    auto fwd = co_await SendForward(base::Token().WithTimeout(5s), dir_.path(), "home", "near", 22, {});
    EXPECT_EQ(fwd.error().Message(), "the node isn't running: start `torv up` first");
    const DownResult down = co_await SendDown(base::Token().WithTimeout(5s), dir_.path(), "home");
    EXPECT_FALSE(down.reached);
    EXPECT_FALSE(down.err);
    const base::Token ended = base::Token().WithCancel();
    ended.Cancel();
    auto cancelled = co_await SendPing(ended, dir_.path(), "home", "near", {});
    EXPECT_TRUE(cancelled.error().Is(base::Canceled()));
  });
}

}  // namespace
}  // namespace torv::control
