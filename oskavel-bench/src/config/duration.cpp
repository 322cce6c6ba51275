// Duration arithmetic and text.
#include "oskavel-bench/src/config/duration.h"

#include <cmath>

#include "npu-utils/src/printed.h"

namespace oskavel_bench {

// Keeps durations normalised, with nanos below 10^9, and clamps results to zero or max() instead
// of wrapping. The conversions split or round their input into that form. The operators rely on
// both operands already having it, and between() saturates at zero through from_nanos.
Duration Duration::from_nanos(std::chrono::nanoseconds ns) {
  if (ns.count() <= 0) return {};
  const auto n = static_cast<std::uint64_t>(ns.count());
  return {n / 1'000'000'000, static_cast<std::uint32_t>(n % 1'000'000'000)};
}

Duration Duration::from_secs_f64(double secs) {
  // The negated test also catches NaN, which would pass a plain `secs <= 0`.
  if (!(secs > 0)) return {};
  const double whole = std::floor(secs);
  // The bound is 2^64; casting a double that large to uint64_t is undefined.
  if (whole >= 18446744073709551616.0) return max();
  auto s = static_cast<std::uint64_t>(whole);
  double frac_ns = std::round((secs - whole) * 1e9);
  // Rounding can fill the second: 1.9999999999 gives 10^9 ns, carried to {2, 0}.
  if (frac_ns >= 1e9) {
    if (s == UINT64_MAX) return max();
    ++s;
    frac_ns = 0;
  }
  return {s, static_cast<std::uint32_t>(frac_ns)};
}

std::chrono::nanoseconds Duration::as_chrono() const {
  constexpr std::uint64_t kMaxSecs = 9'000'000'000;  // about 285 years
  // Capped because a 64-bit nanosecond count overflows near 9.22e9 seconds.
  if (secs >= kMaxSecs) return std::chrono::seconds(kMaxSecs);
  return std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos);
}

std::string Duration::text() const {
  return npu_utils::display_duration(secs, nanos);
}

Duration operator+(Duration a, Duration b) {
  std::uint64_t nanos = std::uint64_t(a.nanos) + b.nanos;
  std::uint64_t carry = nanos / 1'000'000'000;
  std::uint64_t secs;
  if (__builtin_add_overflow(a.secs, b.secs, &secs) || __builtin_add_overflow(secs, carry, &secs))
    return Duration::max();
  return {secs, static_cast<std::uint32_t>(nanos % 1'000'000'000)};
}

Duration operator-(Duration a, Duration b) {
  if (a <= b) return {};
  if (a.nanos >= b.nanos) return {a.secs - b.secs, a.nanos - b.nanos};
  // Borrows a second: 2.1s - 0.3s gives {1, 800000000}. Since a > b, a.secs exceeds b.secs here.
  return {a.secs - b.secs - 1, a.nanos + 1'000'000'000 - b.nanos};
}

Duration between(Instant from, Instant to) {
  return Duration::from_nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from));
}

}  // namespace oskavel_bench
