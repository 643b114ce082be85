/*
 * Errors are immutable shared chains: each Impl holds its message, an optional errno and a pointer
 * to its cause. Wrap and WithCause add a link in front, and Is and Errno walk the chain from the
 * outermost link inward.
 */
#include "base/error.h"

#include <cstring>

namespace base {

struct Error::Impl {
  std::string message;
  std::shared_ptr<const Impl> cause;
  int errnum = 0;
};

Error Error::New(std::string message) {
  auto impl = std::make_shared<Impl>();
  impl->message = std::move(message);
  return Error(std::move(impl));
}

Error Error::FromErrno(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  // Only an ASCII capital first letter is lowered.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  auto impl = std::make_shared<Impl>();
  impl->message = std::move(text);
  impl->errnum = errnum;
  return Error(std::move(impl));
}

Error Error::FromErrno(int errnum, std::string_view op, std::string_view path) {
  std::string context(op);
  context += ' ';
  context += path;
  return Wrap(context, FromErrno(errnum));
}

Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string message(context);
  message += ": ";
  message += cause.Message();
  return WithCause(std::move(message), cause);
}

Error Error::WithCause(std::string message, const Error& cause) {
  auto impl = std::make_shared<Impl>();
  impl->message = std::move(message);
  impl->cause = cause.impl_;
  return Error(std::move(impl));
}

const std::string& Error::Message() const {
  static const std::string empty;
  return impl_ ? impl_->message : empty;
}

bool Error::Is(const Error& target) const {
  // Matching is by identity, not text: an error matches only if the target's Impl is in its chain,
  // so a fresh Error::New("canceled") is not Canceled(). An empty target matches only an empty
  // error.
  if (!target.impl_) return !impl_;
  for (const Impl* p = impl_.get(); p; p = p->cause.get()) {
    if (p == target.impl_.get()) return true;
  }
  return false;
}

int Error::Errno() const {
  for (const Impl* p = impl_.get(); p; p = p->cause.get()) {
    // The outermost nonzero errno wins.
    if (p->errnum != 0) return p->errnum;
  }
  return 0;
}

Error Error::Cause() const { return impl_ ? Error(impl_->cause) : Error(); }

const Error& Canceled() {
  // One shared instance, so Is() can find it through any wrapping.
  static const Error err = Error::New("canceled");
  return err;
}

const Error& DeadlineExceeded() {
  static const Error err = Error::New("deadline exceeded");
  return err;
}

}  // namespace base
