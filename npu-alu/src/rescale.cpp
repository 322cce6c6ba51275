// Array rescales over the fixed-point multiply.
#include "npu-alu/src/rescale.h"

#include <bit>
#include <optional>

#include "npu-alu/src/fixed_point.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/map_zip.h"

namespace npu_alu {

using npu_utils::nd::Array;

npu_utils::Result<Array<std::int32_t>> rescale_fixed_point(Array<std::int32_t> values,
                                                           double factor) {
  const QuantizedMultiplier m = TRY(try_quantize_multiplier(factor));
  // A shift below -31 is not a representable factor (quantize_multiplier
  // never produces one), so the loop cannot stop.
  multiply_by_quantized_multiplier(values.as_mut_span(), m);
  return values;
}

npu_utils::Result<Array<std::int32_t>> rescale_fixed_point_broadcast(
    Array<std::int32_t> accumulators, Array<double> factors) {
  auto broadcast = factors.view().broadcast_to(accumulators.shape());
  if (!broadcast) {
    npu_utils::invariant_failed(fmt::format("factors cannot be broadcast to the accumulators: {}",
                                            broadcast.error().to_string()));
  }
  // Neighbouring elements mostly share a factor (per-channel factors repeat
  // along the other axes), so its multiplier is derived once per run.
  double last_factor = 0.0;
  QuantizedMultiplier last{};
  bool have_last = false;
  std::optional<npu_utils::Error> failure;
  npu_utils::nd::zip_for_each(accumulators.view_mut(), *broadcast, [&](std::int32_t& a, double f) {
    if (failure) return;
    if (!have_last ||
        std::bit_cast<std::uint64_t>(f) != std::bit_cast<std::uint64_t>(last_factor)) {
      auto m = try_quantize_multiplier(f);
      if (!m) {
        failure = std::move(m).error();
        return;
      }
      last = *m;
      last_factor = f;
      have_last = true;
    }
    a = multiply_by_quantized_multiplier(a, last);
  });
  if (failure) return std::unexpected(std::move(*failure));
  return accumulators;
}

}  // namespace npu_alu
