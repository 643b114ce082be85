/*
 * Runs both ends of the control socket protocol. The server side accepts each connection on its
 * own task and reads one request line under kRequestDeadline. It passes the parsed request to the
 * matching Handlers callback and replies with one line. Ping, resolve and forward lift that
 * deadline and run under a clientWatch, so a client that leaves cancels them; a forward then
 * bridges raw bytes on the same connection. Each client function dials the socket, writes one line
 * and reads one reply line.
 */
#include "control/control.h"

#include <cerrno>
#include <cstdio>

#include "base/async.h"
#include "base/fs.h"
#include "base/quote.h"
#include "p2p/core/bridge.h"

namespace torv::control {

namespace {

// How long Listen waits for an existing socket to answer before treating it as stale.
constexpr auto kProbeWait = std::chrono::milliseconds(250);
// SendDown reads its reply with its own loop bounded by this rather than by readLine's kMaxLine; a
// longer reply is cut here and reported as error text, not as a read failure.
constexpr size_t kMaxDownReply = 64 * 1024;
constexpr char kNotRunning[] = "the node isn't running: start `torv up` first";
constexpr char kUnsupported[] =
    "the running `torv up` does not support this command; restart it with the current torv binary";

// The C-locale whitespace set, checked directly on char.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits on runs of whitespace and drops empty pieces, so "  ping \t home near  " gives three
// fields.
std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

// Each via entry becomes one more space-separated field: with via {a, b}, "ping n t" becomes "ping
// n t a b".
std::string withVia(std::string request, const std::vector<std::string>& via) {
  for (const std::string& v : via) request += " " + v;
  return request;
}

// A decimal number from 0 to 65535, digits only.
std::optional<uint16_t> parsePort(const std::string& text) {
  // At most five digits keeps n below 100000, so the uint32_t cannot overflow before the range
  // check. "-1", "ssh" and "70000" are refused, while leading zeros pass: "00022" is 22.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > 65535) return std::nullopt;
  return static_cast<uint16_t>(n);
}

// The write result is ignored; handleConn closes the connection afterwards either way.
asio::awaitable<void> reply(LocalConn& c, std::string line) {
  const base::ByteView bytes = base::AsBytes(line);
  (void)co_await c.Write(bytes);
}

// An error reply is a single line, "error: " plus the message; parseReply strips the prefix again
// on the client side.
std::string failure(const base::Error& err) { return "error: " + err.Message() + "\n"; }

// Watches a client while its request runs: any byte or the end of its
// input means it gave up, which cancels the request's token.
class clientWatch {
 public:
  // Starts the watch at once as a detached task reading one byte from the connection. That task
  // reaches conn, token and flags only through the shared State, which it co-owns.
  clientWatch(const asio::any_io_executor& ex, std::shared_ptr<LocalConn> conn)
      : conn_(std::move(conn)), token_(base::Token().WithCancel()), state_(std::make_shared<State>(ex, conn_, token_)) {
    base::Spawn(ex, watch(state_));
  }
  const base::Token& token() const { return token_; }
  // Ends the watch; whether the client sent anything after its request.
  asio::awaitable<bool> stop() {
    conn_->CancelPending();
    while (!state_->finished) co_await state_->done.Wait();
    token_.Cancel();
    co_return state_->stray;
  }

 private:
  struct State {
    State(const asio::any_io_executor& ex, std::shared_ptr<LocalConn> c, base::Token t)
        : conn(std::move(c)), token(std::move(t)), done(ex) {}
    std::shared_ptr<LocalConn> conn;
    base::Token token;
    base::Notifier done;
    bool finished = false;
    bool stray = false;
  };
  // Every outcome of the read cancels the token: a byte, end of input, an error, or the
  // cancellation from stop. stray is set only when at least one byte was read.
  static asio::awaitable<void> watch(std::shared_ptr<State> s) {
    uint8_t byte[1];
    auto n = co_await s->conn->ReadSome(byte);
    s->stray = n.ok() && *n > 0;
    s->token.Cancel();
    s->finished = true;
    s->done.Notify();
  }

  std::shared_ptr<LocalConn> conn_;
  base::Token token_;
  std::shared_ptr<State> state_;
};

}  // namespace

std::string SocketPath(const std::string& configDir) { return base::JoinPath(configDir, kSocketName); }

// Probing before removing keeps a live node's socket from being unlinked; only a socket that stays
// silent for kProbeWait is removed. A missing file (ENOENT) is not an error. A listen failure gets
// a hint about path depth or filesystem.
base::Result<std::unique_ptr<LocalListener>> Listen(const asio::any_io_executor& ex, const std::string& configDir) {
  if (base::Error err = base::MkdirAll(configDir, 0700)) return base::Error::Wrap("create config dir", err);
  const std::string path = SocketPath(configDir);
  if (LocalSocketAnswers(path, kProbeWait)) {
    return base::Error::New("another torv up process is already using " + path);
  }
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    return base::Error::Wrap("remove stale control socket", base::Error::FromErrno(errno));
  }
  auto listener = LocalListener::Listen(ex, path);
  if (!listener.ok()) {
    return base::Error::New("listen on control socket " + path + ": " + listener.error().Message() +
                            " (the config dir may be too deep for a unix socket, or on a filesystem that cannot "
                            "host one; move --config-dir to a shorter local path)");
  }
  return listener;
}

// Used for request lines on the server and reply lines on the client. End of input before a line
// feed is an error, never a partial line. The length check comes after the line-feed check, so
// 1023 bytes then a line feed pass, and a 1024th byte fails.
asio::awaitable<base::Result<std::string>> readLine(p2p::ByteStream& s) {
  std::string line;
  uint8_t byte[1];
  for (;;) {
    if (base::Error err = co_await p2p::ReadFull(s, byte)) co_return err;
    if (byte[0] == '\n') co_return line;
    if (line.size() == kMaxLine) co_return base::Error::New("control reply too long");
    line.push_back(static_cast<char>(byte[0]));
  }
}

// The line is trimmed first, which also drops a trailing \r. "ok" gives an empty value and "ok "
// gives the trimmed rest; "okay" is an error. A line mentioning "unknown command" becomes the
// unsupported-binary message with the line in parentheses. Otherwise a leading "error: " is
// stripped and the rest is the message.
base::Result<std::string> parseReply(std::string_view line) {
  const std::string_view t = trim(line);
  if (t == "ok") return std::string();
  if (t.substr(0, 3) == "ok ") return std::string(trim(t.substr(3)));
  if (t.find("unknown command") != std::string_view::npos) {
    return base::Error::New(std::string(kUnsupported) + " (" + std::string(t) + ")");
  }
  return base::Error::New(std::string(t.substr(0, 7) == "error: " ? t.substr(7) : t));
}

// Field counts are checked per word: forward needs at least four, ping at least three, resolve
// exactly three, and down takes an optional label and ignores extras. Anything else stays
// kUnknown. Fields past the fixed ones become via. A bad port is parsed here but reported only by
// handleForward.
Request parseRequest(std::string_view line) {
  const std::vector<std::string> f = fields(line);
  Request r;
  if (f.empty()) return r;
  const std::string& word = f[0];
  if (word == "down") {
    r.kind = Request::Kind::kDown;
    if (f.size() > 1) r.network = f[1];
  } else if (word == "forward" && f.size() >= 4) {
    r.kind = Request::Kind::kForward;
    r.port_field = f[3];
    r.port = parsePort(f[3]);
    r.via.assign(f.begin() + 4, f.end());
  } else if (word == "ping" && f.size() >= 3) {
    r.kind = Request::Kind::kPing;
    r.via.assign(f.begin() + 3, f.end());
  } else if (word == "resolve" && f.size() == 3) {
    r.kind = Request::Kind::kResolve;
  }
  // Only reached for kinds whose count checks above guarantee at least three fields.
  if (r.kind != Request::Kind::kDown && r.kind != Request::Kind::kUnknown) {
    r.network = f[1];
    r.target = f[2];
  }
  return r;
}

namespace {

// Clearing the deadline means the callback's duration is not bounded by kRequestDeadline; it runs
// under the watch's token instead, so the client closing or sending anything cancels it. The stray
// flag is ignored here. The reply is written after stop, once the watch no longer reads.
asio::awaitable<void> handleQuery(std::shared_ptr<LocalConn> c, const Handlers& h, Request r) {
  c->SetDeadline(std::nullopt);
  clientWatch watch(co_await asio::this_coro::executor, c);
  base::Result<std::string> value = std::string();
  if (r.kind == Request::Kind::kPing) {
    auto direct = co_await h.Ping(watch.token(), r.network, r.target, r.via);
    // Maps the bool to the words SendPing expects: true is direct, false relayed.
    value = direct.ok() ? base::Result<std::string>(std::string(*direct ? "direct" : "relayed")) : direct.error();
  } else {
    value = co_await h.Resolve(watch.token(), r.network, r.target);
  }
  (void)co_await watch.stop();
  co_await reply(*c, value.ok() ? "ok " + *value + "\n" : failure(value.error()));
}

// A bad port is refused before any callback runs or the deadline changes.
asio::awaitable<void> handleForward(std::shared_ptr<LocalConn> c, const Handlers& h, Request r) {
  if (!r.port) {
    co_await reply(*c, "error: bad port " + base::Quote(r.port_field) + "\n");
    co_return;
  }
  c->SetDeadline(std::nullopt);
  clientWatch watch(co_await asio::this_coro::executor, c);
  auto stream = co_await h.Forward(watch.token(), r.network, r.target, *r.port, r.via);
  // The watch's one-byte read would have consumed any byte the client sent early, so such a client
  // is refused and the stream closed rather than bridged with that byte missing.
  const bool stray = co_await watch.stop();
  if (!stream.ok()) {
    co_await reply(*c, failure(stream.error()));
    co_return;
  }
  if (stray) {
    (*stream)->Close();
    co_await reply(*c, "error: unexpected data before the forward was established\n");
    co_return;
  }
  const base::ByteView ok = base::AsBytes("ok\n");
  // A failed "ok" write closes the stream without bridging; the connection itself is closed by
  // handleConn.
  if (co_await c->Write(ok)) {
    (*stream)->Close();
    co_return;
  }
  (void)co_await p2p::Bridge(**stream, *c);
  (*stream)->Close();
}

// The Closer closes the connection on every way out, including each early co_return. Only the
// request line is under kRequestDeadline; a read failure or timeout closes without a reply. A
// request whose callback is absent gets the same unknown-command reply as an unparsed one, quoting
// the raw line with any \r.
asio::awaitable<void> handleConn(std::shared_ptr<LocalConn> c, std::shared_ptr<const Handlers> handlers) {
  struct Closer {
    LocalConn& c;
    ~Closer() { c.Close(); }
  } closer{*c};
  const Handlers& h = *handlers;
  c->SetDeadline(std::chrono::steady_clock::now() + kRequestDeadline);
  auto line = co_await readLine(*c);
  if (!line.ok()) co_return;
  Request r = parseRequest(*line);
  using Kind = Request::Kind;
  if (r.kind == Kind::kDown && h.Down) {
    const base::Error err = co_await h.Down(r.network);
    co_await reply(*c, err ? failure(err) : "ok\n");
  } else if (r.kind == Kind::kForward && h.Forward) {
    co_await handleForward(c, h, std::move(r));
  } else if ((r.kind == Kind::kPing && h.Ping) || (r.kind == Kind::kResolve && h.Resolve)) {
    co_await handleQuery(c, h, std::move(r));
  } else {
    co_await reply(*c, "error: unknown command " + base::Quote(*line) + "\n");
  }
}

// Connects for a request; the error a command reports when that fails.
asio::awaitable<base::Result<std::shared_ptr<LocalConn>>> connect(const base::Token& token,
                                                                  const std::string& configDir) {
  auto conn = co_await DialLocal(token, SocketPath(configDir));
  if (conn.ok()) {
    // The token's deadline, if any, is copied onto the connection so the following write and read
    // are bounded too.
    if (auto deadline = token.Deadline()) (*conn)->SetDeadline(*deadline);
    co_return conn;
  }
  // A token that has already ended reports its own error, such as cancellation, instead of
  // kNotRunning.
  if (base::Error ended = token.Err()) co_return ended;
  co_return base::Error::New(kNotRunning);
}

// Sends a request line and reads the reply's value; the connection stays
// open for the caller.
asio::awaitable<base::Result<std::string>> query(LocalConn& c, const std::string& word, const std::string& request) {
  const std::string line_out = request + "\n";
  const base::ByteView bytes = base::AsBytes(line_out);
  if (base::Error err = co_await c.Write(bytes)) co_return base::Error::Wrap("send " + word, err);
  auto line = co_await readLine(c);
  if (!line.ok()) co_return base::Error::Wrap("read control reply", line.error());
  co_return parseReply(*line);
}

}  // namespace

// Each connection task holds its own shared reference to handlers, so they stay alive while any
// connection uses them. The first accept error ends the loop.
asio::awaitable<void> ServeHandlers(LocalListener& listener, std::shared_ptr<const Handlers> handlers) {
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto conn = co_await listener.Accept();
    if (!conn.ok()) co_return;
    base::Spawn(ex, handleConn(std::move(*conn), handlers));
  }
}

asio::awaitable<base::Result<bool>> SendPing(base::Token token, std::string configDir, std::string network,
                                             std::string target, std::vector<std::string> via) {
  auto conn = co_await connect(token, configDir);
  if (!conn.ok()) co_return conn.error();
  auto value = co_await query(**conn, "ping", withVia("ping " + network + " " + target, via));
  (*conn)->Close();
  if (!value.ok()) co_return value.error();
  if (*value == "direct") co_return true;
  if (*value == "relayed") co_return false;
  // Any value other than direct or relayed is an error quoting it.
  co_return base::Error::New("unexpected ping reply " + base::Quote(*value));
}

asio::awaitable<base::Result<std::string>> SendResolve(base::Token token, std::string configDir, std::string network,
                                                       std::string target) {
  auto conn = co_await connect(token, configDir);
  if (!conn.ok()) co_return conn.error();
  auto value = co_await query(**conn, "resolve", "resolve " + network + " " + target);
  (*conn)->Close();
  co_return value;
}

// On success the connection stays open and its deadline is cleared. connect copied the token's
// deadline onto it, and that deadline would otherwise cut the bridged stream short.
asio::awaitable<base::Result<std::shared_ptr<LocalConn>>> SendForward(base::Token token, std::string configDir,
                                                                      std::string network, std::string target,
                                                                      uint16_t port, std::vector<std::string> via) {
  auto conn = co_await connect(token, configDir);
  if (!conn.ok()) co_return conn.error();
  auto value = co_await query(**conn, "forward",
                              withVia("forward " + network + " " + target + " " + std::to_string(port), via));
  if (!value.ok()) {
    (*conn)->Close();
    co_return value.error();
  }
  (*conn)->SetDeadline(std::nullopt);
  co_return conn;
}

// Does not use connect or readLine. A dial failure gives reached false with only the token's
// error, so no running node and no error is a normal outcome. Once dialled, reached is true for
// every result. "ok" is success; any other reply becomes an error prefixed "control socket: "
// holding the raw text, including its "error: ".
asio::awaitable<DownResult> SendDown(base::Token token, std::string configDir, std::string label) {
  auto conn = co_await DialLocal(token, SocketPath(configDir));
  if (!conn.ok()) co_return DownResult{false, token.Err()};
  if (auto deadline = token.Deadline()) (*conn)->SetDeadline(*deadline);
  struct Closer {
    LocalConn& c;
    ~Closer() { c.Close(); }
  } closer{**conn};
  const std::string request = "down " + label + "\n";
  const base::ByteView bytes = base::AsBytes(request);
  if (base::Error err = co_await (*conn)->Write(bytes)) {
    co_return DownResult{true, base::Error::Wrap("send down", err)};
  }
  std::string line;
  uint8_t byte[1];
  while (line.size() < kMaxDownReply) {
    if (base::Error err = co_await p2p::ReadFull(**conn, byte)) {
      co_return DownResult{true, base::Error::Wrap("read control reply", err)};
    }
    if (byte[0] == '\n') break;
    line.push_back(static_cast<char>(byte[0]));
  }
  const std::string_view t = trim(line);
  if (t == "ok") co_return DownResult{true, base::Error()};
  co_return DownResult{true, base::Error::New("control socket: " + std::string(t))};
}

}  // namespace torv::control
