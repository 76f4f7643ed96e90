// The one error type of the program: a chain of messages, outermost first.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace talvane {

class Error {
 public:
  explicit Error(std::string message) : chain_{std::move(message)} {}

  // The operating system's description of an errno value, with no context.
  static Error from_errno(int error_number);
  static Error from_error_code(const std::error_code& code);

  // Puts `outer` in front of the chain: "outer: inner: …".
  Error context(std::string outer) const&;
  Error context(std::string outer) &&;

  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& outermost() const { return chain_.front(); }
  // The whole chain, outermost first, joined by ": ".
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

  // Adds a context in front of an error; a value passes unchanged.
  Result context(std::string outer) && {
    if (ok())
      return std::move(*this);
    return std::move(*this).error().context(std::move(outer));
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

  Result context(std::string outer) && {
    if (ok())
      return {};
    return std::move(error_).context(std::move(outer));
  }

 private:
  Error error_{""};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace talvane

template <>
struct fmt::formatter<talvane::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const talvane::Error& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
  }
};
