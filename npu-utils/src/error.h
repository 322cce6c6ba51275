// The generic error value of the IR and operator layers: a message, optional
// context lines wrapped around it, and the error that caused it. Layers with
// an error enum of their own wrap it as a cause.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace npu_utils {

class [[nodiscard]] Error {
 public:
  explicit Error(std::string msg) : msg_(std::move(msg)) {}
  Error(std::string msg, Error source)
      : msg_(std::move(msg)), source_(std::make_shared<const Error>(std::move(source))) {}

  template <typename... Args>
  static Error format(fmt::format_string<Args...> text, Args&&... args) {
    return Error(fmt::format(text, std::forward<Args>(args)...));
  }

  // Wraps this error under a context line printed above it.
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

  // The display form: the outermost context line, or the message.
  std::string to_string() const { return contexts_.empty() ? msg_ : contexts_.back(); }
  // Every context line (outermost first), the message, then each cause.
  std::string chain_string() const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.chain_string() == b.chain_string();
  }

 private:
  std::string msg_;
  std::vector<std::string> contexts_;
  std::shared_ptr<const Error> source_;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string msg) {
  return std::unexpected(Error(std::move(msg)));
}

template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(Error(fmt::format(text, std::forward<Args>(args)...)));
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

template <>
struct fmt::formatter<npu_utils::Error> : fmt::formatter<std::string> {
  auto format(const npu_utils::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};

// Evaluates an expression returning std::expected; on error returns it from the
// enclosing function (converted to that function's error type), otherwise
// yields the value. The result is held by value, so a named result passed in
// is copied, never emptied behind the caller's back.
#define TRY(...)                                                              \
  __extension__({                                                             \
    auto try_result_ = (__VA_ARGS__);                                       \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    ::npu_utils::detail::unwrap_moved(std::move(try_result_));                \
  })
