// Invariant stops: a broken internal invariant ends the current operation with
// an exception that carries the exact stop text. Every task, thread and Python
// boundary catches it, so an internal fault never takes the process down.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace npu_utils {

class InvariantViolation : public std::exception {
 public:
  explicit InvariantViolation(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

[[noreturn]] void invariant_failed(std::string text);

// The stop text of a failed equality check, both sides in their printed form:
// "assertion failed: `(left == right)`\n  left: `2`,\n right: `1`", followed by
// ": " and the message when one is given.
[[noreturn]] void equality_failed(std::string_view left, std::string_view right,
                                  std::string_view message = {});

inline constexpr const char* kDivideByZero = "attempt to divide by zero";
inline constexpr const char* kRemainderByZero =
    "attempt to calculate the remainder with a divisor of zero";

// Integer division and remainder that stop instead of trapping on a zero divisor.
template <std::integral T>
constexpr T checked_div(T a, T b) {
  if (b == 0) invariant_failed(kDivideByZero);
  if constexpr (std::signed_integral<T>) {
    if (b == T(-1) && a == std::numeric_limits<T>::min())
      invariant_failed("attempt to divide with overflow");
  }
  return a / b;
}

template <std::integral T>
constexpr T checked_rem(T a, T b) {
  if (b == 0) invariant_failed(kRemainderByZero);
  if constexpr (std::signed_integral<T>) {
    if (b == T(-1)) return 0;
  }
  return a % b;
}

}  // namespace npu_utils

// Stops with "assertion failed: <condition>" when the condition is false.
#define NPU_ASSERT(cond)                                                    \
  do {                                                                      \
    if (!(cond)) ::npu_utils::invariant_failed("assertion failed: " #cond); \
  } while (0)

// Stops with the given text when the condition is false.
#define NPU_ENSURE(cond, text)                        \
  do {                                                \
    if (!(cond)) ::npu_utils::invariant_failed(text); \
  } while (0)
