// Durations of the benchmark (whole seconds and nanoseconds, as its texts
// show them) and monotonic instants, whose differences saturate at zero.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

namespace oskavel_bench {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 10^9

  static constexpr Duration from_secs(std::uint64_t s) { return {s, 0}; }
  static Duration from_nanos(std::chrono::nanoseconds ns);
  // Rounded to the nearest nanosecond; negative or NaN is zero, beyond the
  // largest duration is the largest.
  static Duration from_secs_f64(double secs);
  static constexpr Duration max() { return {UINT64_MAX, 999'999'999}; }

  double as_secs_f64() const {
    return static_cast<double>(nanos) / 1e9 + static_cast<double>(secs);
  }
  // Saturating at the largest duration a clock can wait.
  std::chrono::nanoseconds as_chrono() const;
  // "1.5ms", "3600s", "1µs", "0ns".
  std::string text() const;

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
  friend Duration operator+(Duration a, Duration b);
  friend Duration operator-(Duration a, Duration b);  // saturating at zero
};

// `to - from`, zero when `to` is earlier.
Duration between(Instant from, Instant to);

}  // namespace oskavel_bench
