// The generic error value of the IR and operator layers: a message, optional
// context lines wrapped around it, the error that caused it, and the source
// location where the innermost message was made. Layers with an error enum of
// their own wrap it as a cause. The four printed forms live here too.
#pragma once

#include <expected>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace npu_utils {

class Formatter;

// A format string with the location of the call that passed it: lets a
// variadic formatting call capture its caller, which a defaulted trailing
// argument cannot.
template <typename... Args>
struct LocatedFormat {
  fmt::format_string<Args...> text;
  std::source_location where;

  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval LocatedFormat(const S& s, std::source_location here = std::source_location::current())
      : text(s), where(here) {}
};

class [[nodiscard]] Error {
 public:
  // A message error made at the caller's location.
  explicit Error(std::string msg, std::source_location where = std::source_location::current())
      : msg_(std::move(msg)), where_(where) {}
  // A message in front of the error that caused it. The cause's location
  // moves to the new record: the outermost record shows where the failure
  // first arose. (Out of line: the shared record's code is compiled once.)
  Error(std::string msg, Error source);

  // A message error of an already formatted text: every way of making one
  // (format, fail) goes through here.
  static Error from_message(std::string text,
                            std::source_location where = std::source_location::current()) {
    return Error(std::move(text), where);
  }

  template <typename... Args>
  static Error format(LocatedFormat<std::type_identity_t<Args>...> text, Args&&... args) {
    return from_message(fmt::format(text.text, std::forward<Args>(args)...), text.where);
  }

  // A failed result gains a context record with `text` around its error;
  // a value passes through untouched.
  template <typename T>
  static std::expected<T, Error> with_context(std::expected<T, Error> result,
                                              std::string_view text) {
    if (result) return result;
    return std::unexpected(std::move(result).error().context(std::string(text)));
  }

  // Wraps this error under a context line printed above it; the location
  // stays that of the innermost message.
  Error context(std::string line) && {
    Error wrapped = std::move(*this);
    wrapped.contexts_.push_back(std::move(line));
    return wrapped;
  }

  // The message alone (without contexts), as created.
  const std::string& message() const { return msg_; }
  const Error* source() const { return source_.get(); }
  // Context lines, innermost first.
  const std::vector<std::string>& contexts() const { return contexts_; }
  // Where the innermost message error was made.
  const std::source_location& location() const { return where_; }
  // "file:line:column", the file relative to the source tree when inside it.
  std::string location_text() const;

  // The texts of the chain, outermost first: each context line (outermost
  // first), the message, then the same for each cause.
  std::vector<std::string_view> chain() const;

  // The display form: the outermost context line, or the message.
  std::string to_string() const { return contexts_.empty() ? msg_ : contexts_.back(); }
  // The alternate one-line form: every text of the chain joined by ": ".
  std::string one_line() const;
  // The diagnostic form: the outermost text, then "Caused by:" with every
  // further text of the chain (indented by four, or numbered when there are
  // two or more), then "Location:" with the location.
  std::string report() const;
  // The structure form: a text with a cause prints as
  // Error { msg: "...", source: ... }, the innermost as its quoted text;
  // `alternate` selects the multi-line layout.
  std::string debug(bool alternate = false) const;
  void write_debug(Formatter& f) const;

  // Every context line (outermost first), the message, then each cause.
  std::string chain_string() const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.chain_string() == b.chain_string();
  }

 private:
  std::string msg_;
  std::vector<std::string> contexts_;
  std::source_location where_;
  std::shared_ptr<const Error> source_;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string msg,
                                   std::source_location where = std::source_location::current()) {
  return std::unexpected(Error::from_message(std::move(msg), where));
}

template <typename... Args>
std::unexpected<Error> fail(LocatedFormat<std::type_identity_t<Args>...> text, Args&&... args) {
  return std::unexpected(
      Error::from_message(fmt::format(text.text, std::forward<Args>(args)...), text.where));
}

namespace detail {
template <typename T, typename E>
decltype(auto) unwrap_moved(std::expected<T, E>&& r) {
  if constexpr (std::is_void_v<T>) {
    return;
  } else {
    return std::move(*r);
  }
}
}  // namespace detail

}  // namespace npu_utils

// The display form. Formatted in error.cpp: the text formatter's code was
// otherwise instantiated in every file that includes this one.
template <>
struct fmt::formatter<npu_utils::Error> : fmt::formatter<std::string> {
  fmt::format_context::iterator format(const npu_utils::Error& e, fmt::format_context& ctx) const;
};

// Evaluates an expression returning std::expected; on error returns it from the
// enclosing function (converted to that function's error type), otherwise
// yields the value. The result is held by value, so a named result passed in
// is copied, never emptied behind the caller's back.
#define TRY(...)                                                              \
  __extension__({                                                             \
    auto try_result_ = (__VA_ARGS__);                                         \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    ::npu_utils::detail::unwrap_moved(std::move(try_result_));                \
  })

// TRY for coroutines, which leave by co_return. Await first, then pass the
// result (`auto r = co_await task; auto v = CO_TRY(std::move(r));`): g++ 12
// fails on an await inside the statement expression.
#define CO_TRY(...)                                                                    \
  __extension__({                                                                      \
    auto co_try_result_ = (__VA_ARGS__);                                               \
    if (!co_try_result_) co_return std::unexpected(std::move(co_try_result_).error()); \
    ::npu_utils::detail::unwrap_moved(std::move(co_try_result_));                      \
  })
