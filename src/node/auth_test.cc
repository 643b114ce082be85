/*
 * Tests the handshake over real loopback hosts. A responder host runs authResponder on a test
 * protocol and records each verdict, while an opener host plays the initiator honestly, with a
 * wrong key, with replayed or swapped tags, or by walking away. Further cases cover a responder
 * that sends a short challenge or stays silent.
 */
#include "node/auth.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <functional>

#include "base/async.h"
#include "base/bytes.h"
#include "p2p/host/host.h"
#include "support/co_assert.h"
#include "support/loop.h"

namespace torv::node {
namespace {

using namespace std::chrono_literals;
using p2p::Bytes;

constexpr char kTest[] = "/test/auth/1.0.0";

// The same seed always gives the same key, so IdFromSeed(1) is the responder's ID and
// IdFromSeed(2) is the opener's.
p2p::PrivateKey KeyFromSeed(uint8_t seed) { return *p2p::PrivateKey::FromEd25519Seed(Bytes(32, seed)); }
p2p::PeerId IdFromSeed(uint8_t seed) { return p2p::PeerId::FromPublicKey(KeyFromSeed(seed).Public()); }

TEST(AuthTagTest, CoversChallengeThenInitiatorThenResponderRawIds) {
  const Bytes key(32, 1);
  Bytes challenge(32);
  for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i);
  const p2p::PeerId a = IdFromSeed(1), b = IdFromSeed(2);
  // These are the raw ID bytes that go into the HMAC message.
  ASSERT_EQ(a.bytes().size(), 38u);
  EXPECT_EQ(base::HexEncode(authTag(key, challenge, a, b)),
            "c2c5c583d19f3db4b98305cb606a4a3d18e0def639a59798ca3d58feb2f2650e");
  // Swapping the two IDs must change the tag.
  EXPECT_EQ(base::HexEncode(authTag(key, challenge, b, a)),
            "bf296831bd4c114153ff3ef130207ab677f56c4d3da3e2147775fcdf12072e20");
}

// A responder host serving the handshake on a test protocol, and an
// opener host that plays the initiator, honestly or not.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p2p::HostConfig config;
    config.listen = {*p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/0")};
    // Both hosts listen on port 0, letting the system choose a free loopback port.
    responder_ = *p2p::Host::New(io_.get_executor(), KeyFromSeed(1), config);
    opener_ = *p2p::Host::New(io_.get_executor(), KeyFromSeed(2), config);
    responder_->SetStreamHandler(kTest, [this](std::shared_ptr<p2p::Stream> s) {
      base::Spawn(io_.get_executor(), [](AuthTest* t, std::shared_ptr<p2p::Stream> s) -> asio::awaitable<void> {
        // This sets the deadline the handshake requires before authResponder runs.
        s->SetDeadline(std::chrono::steady_clock::now() + 5s);
        const bool accepted = co_await authResponder(*s, t->key_);
        t->verdicts_.push_back(accepted);
        // "data" is sent only after acceptance, so the initiator can check that protocol bytes
        // follow the verdict on the same stream.
        if (accepted) (void)co_await s->Write(base::ByteView(reinterpret_cast<const uint8_t*>("data"), 4));
        s->Close();
      }(this, std::move(s)));
    });
  }
  void TearDown() override {
    responder_->Close();
    opener_->Close();
    // io_ has already run to completion once, so it must be restarted; the extra 100 ms lets
    // coroutines woken by the closes finish.
    io_.restart();
    io_.run_for(100ms);
  }
  asio::awaitable<std::shared_ptr<p2p::Stream>> Open() {
    const p2p::AddrInfo info{responder_->ID(), responder_->ListenAddrs()};
    (void)co_await opener_->Connect(base::Token().WithTimeout(5s), info);
    auto s = co_await opener_->NewStream(base::Token().WithTimeout(5s), responder_->ID(), std::string(kTest));
    EXPECT_TRUE(s.ok()) << s.error().Message();
    if (!s.ok()) co_return nullptr;
    (*s)->SetDeadline(std::chrono::steady_clock::now() + 5s);
    co_return *s;
  }
  // Opens a stream, answers its challenge with the tag that answer makes
  // of it, and returns the verdict byte (-1 when the exchange broke off).
  asio::awaitable<int> Answer(std::function<AuthTag(base::ByteView)> answer) {
    auto s = co_await Open();
    uint8_t challenge[32], verdict[1];
    // ReadFull and Write return a truthy error on failure, so any break gives -1.
    if (!s || co_await p2p::ReadFull(*s, challenge)) co_return -1;
    const AuthTag tag = answer(challenge);
    // The verdict is read whatever it is, so a rejection shows as 0.
    if (co_await s->Write(tag) || co_await p2p::ReadFull(*s, verdict)) co_return -1;
    co_return verdict[0];
  }
  // Waits for the responder's verdicts to reach n.
  asio::awaitable<void> Verdicts(size_t n) {
    // This polls up to 100 times at 20 ms intervals, about 2 seconds in all, then returns even if
    // n was not reached, leaving the caller's comparison to report it.
    for (int i = 0; i < 100 && verdicts_.size() < n; ++i) co_await base::Sleep(base::Token(), 20ms);
  }

  asio::io_context io_;
  Bytes key_ = Bytes(32, 7);
  std::shared_ptr<p2p::Host> responder_, opener_;
  // Responder results, in the order the handlers finished.
  std::vector<bool> verdicts_;
  // Streams kept by the silent handler, which accepts them and never answers.
  std::vector<std::shared_ptr<p2p::Stream>> held_;
};

TEST_F(AuthTest, MembersAgreeAndProtocolDataFollows) {
  testing_support::RunOnLoop(io_, [this]() -> asio::awaitable<void> {
    auto s = co_await Open();
    CO_ASSERT_TRUE(s);
    const base::Error err = co_await authInitiator(*s, key_);
    EXPECT_FALSE(err) << err.Message();
    uint8_t next[4];
    // "data" must arrive right after the verdict byte, with nothing in between.
    CO_ASSERT_FALSE(co_await p2p::ReadFull(*s, next));
    EXPECT_EQ(std::string(next, next + 4), "data");
    co_await Verdicts(1);
    EXPECT_EQ(verdicts_, std::vector<bool>{true});
  });
}

TEST_F(AuthTest, WrongKeyIsRejectedWithVerdictZero) {
  testing_support::RunOnLoop(io_, [this]() -> asio::awaitable<void> {
    auto s = co_await Open();
    CO_ASSERT_TRUE(s);
    const base::Error err = co_await authInitiator(*s, Bytes(32, 8));
    EXPECT_EQ(err.Message(), "authorization rejected");
    uint8_t more[1];
    // After sending 0, the responder closes the stream, so a further read fails.
    EXPECT_TRUE(static_cast<bool>(co_await p2p::ReadFull(*s, more)));  // closed, nothing else sent
    co_await Verdicts(1);
    EXPECT_EQ(verdicts_, std::vector<bool>{false});
  });
}

// Tags that a non-member could get hold of: the right key over the IDs in
// the wrong order, and a valid tag from an earlier stream.
TEST_F(AuthTest, SwappedIdsAndReplayedTagsAreRejected) {
  testing_support::RunOnLoop(io_, [this]() -> asio::awaitable<void> {
    // Honest exchange, keeping its tag.
    AuthTag valid{};
    EXPECT_EQ(co_await Answer([&](base::ByteView challenge) {
      // The honest tag is also kept in valid for the replay that follows.
      return valid = authTag(key_, challenge, opener_->ID(), responder_->ID());
    }), 1);
    // The earlier valid tag is reused against a new stream's new challenge, so it must get 0.
    EXPECT_EQ(co_await Answer([&](base::ByteView) { return valid; }), 0);
    EXPECT_EQ(co_await Answer([&](base::ByteView challenge) {
      // This uses the right key but puts the responder first, so it must get 0.
      return authTag(key_, challenge, responder_->ID(), opener_->ID());
    }), 0);

    co_await Verdicts(3);
    EXPECT_EQ(verdicts_, (std::vector<bool>{true, false, false}));
  });
}

TEST_F(AuthTest, InitiatorLeavingAfterTheChallengeIsNotAccepted) {
  testing_support::RunOnLoop(io_, [this]() -> asio::awaitable<void> {
    auto s = co_await Open();
    CO_ASSERT_TRUE(s);
    uint8_t challenge[32];
    CO_ASSERT_FALSE(co_await p2p::ReadFull(*s, challenge));
    // Closing after the challenge makes the responder's read fail; it records false and sends no
    // verdict.
    s->Close();
    co_await Verdicts(1);
    EXPECT_EQ(verdicts_, std::vector<bool>{false});
  });
}

TEST_F(AuthTest, ShortChallengeFailsTheInitiator) {
  // This handler sends 16 of the 32 challenge bytes and closes the stream.
  responder_->SetStreamHandler(kTest, [this](std::shared_ptr<p2p::Stream> s) {
    base::Spawn(io_.get_executor(), [](std::shared_ptr<p2p::Stream> s) -> asio::awaitable<void> {
      (void)co_await s->Write(Bytes(16, 0));
      s->Close();
    }(std::move(s)));
  });
  testing_support::RunOnLoop(io_, [this]() -> asio::awaitable<void> {
    auto s = co_await Open();
    CO_ASSERT_TRUE(s);
    const base::Error err = co_await authInitiator(*s, key_);
    EXPECT_EQ(err.Message().rfind("read challenge: ", 0), 0u) << err.Message();
    // The end of stream may show up either as the EOF error itself or only in its message.
    EXPECT_TRUE(err.Is(p2p::Eof()) || err.Message().find("EOF") != std::string::npos) << err.Message();
  });
}

TEST_F(AuthTest, SilentResponderFailsTheInitiatorAtTheDeadline) {
  // The stream is stored and never written to, so the initiator waits for a challenge that never
  // comes.
  responder_->SetStreamHandler(kTest, [this](std::shared_ptr<p2p::Stream> s) { held_.push_back(std::move(s)); });
  testing_support::RunOnLoop(io_, [this]() -> asio::awaitable<void> {
    auto s = co_await Open();
    CO_ASSERT_TRUE(s);
    // This shortens the deadline from 5 seconds to 200 ms so the timeout comes quickly.
    s->SetDeadline(std::chrono::steady_clock::now() + 200ms);
    const base::Error err = co_await authInitiator(*s, key_);
    EXPECT_EQ(err.Message().rfind("read challenge: ", 0), 0u) << err.Message();
    EXPECT_TRUE(err.Is(base::DeadlineExceeded())) << err.Message();
  });
}

}  // namespace
}  // namespace torv::node
