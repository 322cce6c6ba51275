// Rows of the layout family: lowering, unlowering and re-layout of a small
// activation (the expected layouts written out independently of the
// lowering code), weights lowered into their device layouts, a permutation.
#include "npu-config/src/global_config.h"
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/table_and_cast.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"

namespace npu_executor::testing {

namespace {}  // namespace

void add_layout_rows(std::vector<CoverageRow>& rows) {
  // A 1 x 8 x 2 x 8 activation over the chip's 64 slices (Ho 8, Co 8), its
  // width aligned to 32.
  const ElementType f32 = ElementType::float32();
  const Tensor dense = tensor_of(nhwc(1, 8, 2, 8), f32, iota_values<float>(128, 1.0f));
  const TensorShape lowered = lowered_nhocohcw(1, 8, 8, 1, 1, 2);
  const std::vector<std::byte> lowered_bytes =
      lowered_storage(dense.buffer().as_slice(), 4, {1, 8, 2, 8}, {1, 8, 8, 1, 1, 2}, 32);
  std::vector<float> lowered_values(lowered_bytes.size() / 4);
  std::memcpy(lowered_values.data(), lowered_bytes.data(), lowered_bytes.size());
  const Tensor lowered_input = tensor_of(lowered, f32, lowered_values);

  rows.push_back({"Lower NHWC",
                  {dense},
                  declared(lowered, f32),
                  unary_operator<npu_ir::op::Lower>(),
                  lowered_bytes});
  rows.push_back({"LowLevelLower NHWC",
                  {dense},
                  declared(lowered, f32),
                  unary_operator<npu_ir::op::LowLevelLower>(),
                  lowered_bytes});
  rows.push_back({"Unlower to NHWC",
                  {lowered_input},
                  declared(nhwc(1, 8, 2, 8), f32),
                  unary_operator<npu_ir::op::Unlower>(),
                  bytes_of(dense.buffer())});
  rows.push_back({"LowLevelUnlower to NHWC",
                  {lowered_input},
                  declared(nhwc(1, 8, 2, 8), f32),
                  unary_operator<npu_ir::op::LowLevelUnlower>(),
                  bytes_of(dense.buffer())});

  // Into Ho 16 x Co 4 x C 2: rows 8 to 15 and no channel beyond 8.
  const TensorShape regrouped = lowered_nhocohcw(1, 16, 4, 1, 2, 2);
  const std::vector<std::byte> regrouped_bytes =
      lowered_storage(dense.buffer().as_slice(), 4, {1, 8, 2, 8}, {1, 16, 4, 1, 2, 2}, 32);
  rows.push_back({"Repartition Ho 8 Co 8 to Ho 16 Co 4",
                  {lowered_input},
                  declared(regrouped, f32),
                  unary_operator<npu_ir::op::Repartition>(),
                  regrouped_bytes});
  rows.push_back({"TensorDmaRepartition",
                  {lowered_input},
                  declared(regrouped, f32),
                  unary_operator<npu_ir::op::TensorDmaRepartition>(),
                  regrouped_bytes});
  rows.push_back({"Reheight",
                  {lowered_input},
                  declared(regrouped, f32),
                  unary_operator<npu_ir::op::Reheight>(),
                  regrouped_bytes});
  rows.push_back({"AlignedRepartition",
                  {lowered_input},
                  declared(regrouped, f32),
                  unary_operator<npu_ir::op::AlignedRepartition>(),
                  regrouped_bytes});

  // Channels last to first: new axis i is old axis perm[i].
  std::vector<std::int8_t> permuted;
  for (int c = 0; c < 4; ++c)
    for (int h = 0; h < 2; ++h)
      for (int w = 0; w < 3; ++w) permuted.push_back(static_cast<std::int8_t>((h * 3 + w) * 4 + c));
  rows.push_back({"Permute NHWC to NCHW",
                  {tensor_of(nhwc(1, 2, 3, 4), qi8(0, 1.0), iota_values<std::int8_t>(24))},
                  declared(labeled("NCHW", {1, 4, 2, 3}), qi8(0, 1.0)),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    return npu_ir::op::Permute{in[0], {0, 3, 1, 2}, out};
                  },
                  bytes_of_values(permuted)});

  // Bias: 12 values, three groups padded to four, both HeightOuter rows.
  {
    const npu_ir_common::LoweredBiasShape bias{
        npu_ir_common::AxisSizeMap::from_pairs({{npu_ir_common::Axis::HeightOuter, 2},
                                                {npu_ir_common::Axis::GroupOuter, 4},
                                                {npu_ir_common::Axis::WidthOuter, 1},
                                                {npu_ir_common::Axis::Width, 2},
                                                {npu_ir_common::Axis::Height, 1},
                                                {npu_ir_common::Axis::Channel, 2}}),
        4, 3, 0, false};
    std::vector<float> row = iota_values<float>(12, 1.0f);
    row.resize(16, 0.0f);
    std::vector<float> both = row;
    both.insert(both.end(), row.begin(), row.end());
    rows.push_back(
        {"LowerBias three groups",
         {tensor_of(npu_ir_common::LabeledShape::new_1d(12), f32, iota_values<float>(12, 1.0f))},
         declared(bias, f32),
         unary_operator<npu_ir::op::LowerBias>(),
         bytes_of_values(both)});
  }

  // Table: 256 one-byte entries dealt into 2 x 32 rows of 16.
  {
    std::vector<std::int8_t> table(256);
    for (int k = 0; k < 256; ++k) table[k] = static_cast<std::int8_t>(k * 7);
    std::vector<std::int8_t> dealt(2 * 32 * 16);
    for (int p = 0; p < 2; ++p)
      for (int wo = 0; wo < 16; ++wo)
        for (int ho = 0; ho < 2; ++ho)
          for (int w = 0; w < 16; ++w)
            dealt[((p * 32) + 2 * wo + ho) * 16 + w] = table[16 * wo + w];
    const auto shape = npu_ir_common::LoweredTableShape::create(2, 32, 1, 16);
    rows.push_back({"LowerTable one-byte entries",
                    {tensor_of(npu_ir_common::LabeledShape::new_1d(256), qi8(3, 0.5), table)},
                    declared(*shape, qi8(3, 0.5)),
                    unary_operator<npu_ir::op::LowerTable>(),
                    bytes_of_values(dealt)});
  }

  // Filter: 4 filters of 3 channels, 1 x 1, one group, packed into fetch
  // rows over two HeightOuter rows.
  {
    const std::uint64_t f = npu_config::global_config().aligned_fetch_network_width();
    const std::uint64_t n = 4, c = 3, run = n * c, ho = 2;
    const std::uint64_t padded = (run + f * ho - 1) / (f * ho) * (f * ho);
    const npu_ir_common::LoweredFilterShape s = one_group_filter_shape(n, c, 1, 1);
    // The 12 weights in (N, C, H, W) order, dealt in fetch rows of f over
    // the two HeightOuter rows, zeros after.
    const std::vector<float> weights = iota_values<float>(run, 1.0f);
    std::vector<float> packed(padded, 0.0f);
    for (std::uint64_t i = 0; i < run; ++i) {
      const std::uint64_t row = i / f, lane = i % f;
      packed[(row % ho) * (padded / ho) + (row / ho) * f + lane] = weights[i];
    }
    rows.push_back({"LowerFilter 4 x 3 x 1 x 1",
                    {tensor_of(labeled("NCHW", {n, c, 1, 1}), f32, weights)},
                    declared(s, f32),
                    unary_operator<npu_ir::op::LowerFilter>(),
                    bytes_of_values(packed)});
  }
}

}  // namespace npu_executor::testing
