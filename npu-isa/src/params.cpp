// Parameter conversions over the process-wide chip configuration.
#include "npu-isa/src/params.h"

#include <cmath>

#include "npu-config/src/global_config.h"
#include "npu-config/src/sram_units.h"

namespace npu_isa {

// Converts addresses and sizes with values taken from the process-wide chip configuration, which
// is asked again on each call and not cached here; frexp_parts alone needs no configuration.
std::uint64_t global_sram_access_width() {
  return npu_config::global_config().sram_access_width;
}

std::uint64_t global_total_dram_bulk() {
  return npu_config::global_config().total_dram_bulk();
}

std::expected<SramAddress, ParamError> sram_word_address(std::uint64_t address) {
  return npu_config::to_sram_access_units(address);
}

std::uint64_t address_to_bytes(SramAddress word_index) {
  return npu_config::sram_units_to_bytes(word_index);
}

std::uint64_t clamp_to_access_width(std::uint64_t n) {
  const std::uint64_t w = global_sram_access_width();
  // The comparison keeps the unsigned subtraction from wrapping. With w = 32, n = 40 gives 8, and
  // n = 100 gives 68, which is cut to 32.
  const std::uint64_t over = n > w ? n - w : 0;
  return over < w ? over : w;
}

std::pair<int, double> frexp_parts(double value) {
  int exponent = 0;
  const double mantissa = std::frexp(value, &exponent);
  return {exponent, mantissa};
}

}  // namespace npu_isa
