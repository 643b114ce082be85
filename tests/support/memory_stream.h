// A ByteStream that plays back fixed input and keeps what is written to it,
// for feeding protocol code hostile bytes without a network.
#pragma once

#include <algorithm>
#include <cstring>

#include "p2p/core/byte_stream.h"

namespace testing_support {

class ScriptedStream final : public p2p::ByteStream {
 public:
  // Reads return input in pieces of at most chunk bytes, then end.
  explicit ScriptedStream(p2p::Bytes input, size_t chunk = 4096) : input_(std::move(input)), chunk_(chunk) {}

  asio::awaitable<base::Result<size_t>> ReadSome(std::span<uint8_t> buf) override {
    if (closed_) co_return base::Error::New("closed");
    if (pos_ == input_.size()) co_return p2p::Eof();
    const size_t n = std::min({buf.size(), chunk_, input_.size() - pos_});
    std::memcpy(buf.data(), input_.data() + pos_, n);
    pos_ += n;
    co_return n;
  }
  asio::awaitable<base::Error> WriteV(std::span<const p2p::ByteView> parts) override {
    if (closed_) co_return base::Error::New("closed");
    for (const auto& p : parts) written_.insert(written_.end(), p.begin(), p.end());
    if (written_.size() > (16u << 20)) written_.clear();  // bounded
    co_return base::Error();
  }
  asio::awaitable<base::Error> CloseWrite() override { co_return base::Error(); }
  void Close() override { closed_ = true; }

  const p2p::Bytes& written() const { return written_; }

 private:
  p2p::Bytes input_;
  size_t chunk_;
  size_t pos_ = 0;
  bool closed_ = false;
  p2p::Bytes written_;
};

}  // namespace testing_support
