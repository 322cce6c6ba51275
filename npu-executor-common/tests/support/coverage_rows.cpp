// The coverage table's assembly and the not-yet-served list.
#include "npu-executor-common/tests/support/coverage_rows.h"

#include <algorithm>
#include <cstring>

#include "npu-executor-common/tests/support/operator_tensors.h"

namespace npu_executor::testing {

// The numbering has to match tensors(), which puts the output after the inputs. With two inputs,
// `make` gets 0 and 1 as inputs and 2 as the output.
npu_ir::OperatorOption CoverageRow::option() const {
  std::vector<npu_ir_common::TensorIndex> in;
  for (std::size_t i = 0; i < inputs.size(); ++i) in.push_back(ix(i));
  return make(in, ix(inputs.size()));
}

// Works on copies, so a row of the shared constant table can be run again.
npu_ir_common::TensorMap CoverageRow::tensors() const {
  std::vector<npu_ir_common::Tensor> all = inputs;
  all.push_back(output);
  return map_of(std::move(all));
}

const std::vector<CoverageRow>& coverage_rows() {
  // Built once, on the first call, and kept until the program ends, so references to rows stay
  // valid. The explicit calls also fix the order of the rows.
  static const std::vector<CoverageRow> rows = [] {
    std::vector<CoverageRow> r;
    add_frame_rows(r);
    add_layout_rows(r);
    add_data_movement_rows(r);
    add_device_command_rows(r);
    add_tamrel_command_rows(r);
    add_elementwise_rows(r);
    add_normalization_rows(r);
    add_softmax_rows(r);
    add_unary_rows(r);
    add_convolution_rows(r);
    add_lowered_window_rows(r);
    add_reduction_rows(r);
    add_rearrange_rows(r);
    add_join_rows(r);
    add_lookup_rows(r);
    add_lowered_moves_rows(r);
    add_einsum_rows(r);
    add_matmul_rows(r);
    return r;
  }();
  return rows;
}

const std::vector<std::uint32_t>& not_yet_served_kinds() {
  // One line per kind: a family removes its lines as its arms land.
  // clang-format off
  static const std::vector<std::uint32_t> kinds = {
  };
  // clang-format on
  return kinds;
}

// Nothing is checked here, so the caller must see that H fits in Ho * H, C in Co * C and W in
// `aligned_w` of the lowered shape, that the lowered H and C are not zero, and that `dense` holds
// N * H * W * C * `width` bytes.
std::vector<std::byte> lowered_storage(std::span<const std::byte> dense, std::size_t width,
                                       std::array<std::uint64_t, 4> nhwc,
                                       std::array<std::uint64_t, 6> lowered,
                                       std::uint64_t aligned_w) {
  const auto [N, H, W, C] = nhwc;
  const auto [ln, lho, lco, lh, lc, lw] = lowered;
  (void)lw;
  // The buffer starts zeroed, which is what leaves unreached slots at 0. `aligned_w` stands in for
  // the lowered W as the innermost extent.
  std::vector<std::byte> out(ln * lho * lco * lh * lc * aligned_w * width);
  for (std::uint64_t n = 0; n < N; ++n)
    for (std::uint64_t h = 0; h < H; ++h)
      for (std::uint64_t w = 0; w < W; ++w)
        for (std::uint64_t c = 0; c < C; ++c) {
          // The quotient selects the outer slice and the remainder the place within it.
          const std::uint64_t ho = h / lh, hi = h % lh, co = c / lc, ci = c % lc;
          // For a dense shape of 1, 2, 1, 2, lowered extents Ho 1, Co 2, H 2, C 1 and an aligned W
          // of 4, the element h = 1, c = 1 has co = 1 and hi = 1. It goes from dense position 3 to
          // slot (1 * 2 + 1) * 4 = 12.
          const std::uint64_t slot =
              ((((n * lho + ho) * lco + co) * lh + hi) * lc + ci) * aligned_w + w;
          const std::uint64_t from = ((n * H + h) * W + w) * C + c;
          std::memcpy(out.data() + slot * width, dense.data() + from * width, width);
        }
  return out;
}

}  // namespace npu_executor::testing
