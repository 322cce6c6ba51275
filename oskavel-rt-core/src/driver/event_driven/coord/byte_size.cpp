// The two byte-size forms of the coordinator's log lines.
#include "oskavel-rt-core/src/driver/event_driven/coord/byte_size.h"

#include <fmt/format.h>

namespace oskavel_rt_core::driver {

namespace {

std::string scaled(std::uint64_t bytes, std::uint64_t unit, const char* letters,
                   const char* suffix) {
  if (bytes < unit) return fmt::format("{} B", bytes);
  int exponent = 0;
  long double power = 1;
  // The largest power (1 to 6) not above the size.
  while (exponent < 6 && power * unit <= static_cast<long double>(bytes)) {
    power *= unit;
    ++exponent;
  }
  return fmt::format("{:.1f} {}{}", static_cast<double>(bytes / power), letters[exponent - 1],
                     suffix);
}

}  // namespace

std::string binary_size(std::uint64_t bytes) {
  return scaled(bytes, 1024, "kMGTPE", "iB");
}
std::string decimal_size(std::uint64_t bytes) {
  return scaled(bytes, 1000, "KMGTPE", "B");
}

}  // namespace oskavel_rt_core::driver
