#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace lumaread {

// Kinds that callers must be able to recognise through any number of wrappings.
enum class ErrorKind {
  kOther,
  kCanceled,
  kDeadlineExceeded,
  kNotFound,
  kTooLarge,
};

// An error value: the full message (with every wrapping prefix), an optional
// kind, an optional tag for module-specific sentinels ("model is already
// downloading"), and the wrapped cause, which stays reachable through Is().
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  // A sentinel error recognised by its tag rather than by its text.
  static Error Tagged(std::string tag, std::string message) {
    Error e(std::move(message));
    e.tag_ = std::move(tag);
    return e;
  }

  static Error Canceled() { return Error("context canceled", ErrorKind::kCanceled); }
  static Error DeadlineExceeded() {
    return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
  }

  // "prefix: cause", with the cause attached.
  static Error Wrap(std::string_view prefix, Error cause) {
    Error e(fmt::format("{}: {}", prefix, cause.message_));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const std::string& tag() const { return tag_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has the kind / tag.
  bool Is(ErrorKind kind) const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (e->kind_ == kind) return true;
    }
    return false;
  }
  bool Is(std::string_view tag) const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (!e->tag_.empty() && e->tag_ == tag) return true;
    }
    return false;
  }
  bool IsCanceled() const { return Is(ErrorKind::kCanceled); }

  // The innermost error of the chain.
  const Error& Root() const {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
  }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
  std::string tag_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Wraps a cause under a prefix: Wrap("open sqlite", err) -> "open sqlite: <err>".
inline std::unexpected<Error> Wrap(std::string_view prefix, Error cause) {
  return std::unexpected<Error>(Error::Wrap(prefix, std::move(cause)));
}

inline Status Ok() { return {}; }

}  // namespace lumaread

// Evaluates an expression yielding Result/Status; returns its error from the
// enclosing function, optionally wrapped under a prefix.
#define LR_TRY(expr)                                                    \
  do {                                                                  \
    auto lr_try_result_ = (expr);                                       \
    if (!lr_try_result_) return ::lumaread::Fail(std::move(lr_try_result_.error())); \
  } while (0)

#define LR_TRY_WRAP(expr, prefix)                                       \
  do {                                                                  \
    auto lr_try_result_ = (expr);                                       \
    if (!lr_try_result_) return ::lumaread::Wrap((prefix), std::move(lr_try_result_.error())); \
  } while (0)
