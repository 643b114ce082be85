// Errors as values: a message, an optional wrapped cause, and identity for
// sentinels. A default-constructed Error means "no error", so functions that
// only succeed or fail return an Error and callers test it with `if (err)`.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace base {

class Error {
 public:
  // No error.
  Error() = default;

  // A new error with the given text.
  static Error New(std::string message);

  // An operating-system error: the lower-cased strerror text, with the errno
  // kept so callers can test it (see Errno()).
  static Error FromErrno(int errnum);

  // "<op> <path>: <errno text>", the usual shape of a failed file operation.
  static Error FromErrno(int errnum, std::string_view op, std::string_view path);

  // "<context>: <cause>", keeping cause in the chain for Is() and Errno().
  static Error Wrap(std::string_view context, const Error& cause);

  // An error whose whole text is given by the caller but which still wraps
  // cause, for messages where the cause does not simply come last.
  static Error WithCause(std::string message, const Error& cause);

  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }

  // The full text, including every wrapped cause. Empty when ok().
  const std::string& Message() const;

  // Whether target (a sentinel, compared by identity) is this error or any
  // error it wraps.
  bool Is(const Error& target) const;

  // The errno of the first operating-system error in the chain, or 0.
  int Errno() const;

  // The directly wrapped cause, or no error.
  Error Cause() const;

 private:
  struct Impl;
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Sentinels found anywhere in a chain with Is().
const Error& Canceled();          // "canceled"
const Error& DeadlineExceeded();  // "deadline exceeded"

}  // namespace base
